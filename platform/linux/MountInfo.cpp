// SPDX-License-Identifier: GPL-3.0-or-later
#include "MountInfo.h"

#include <algorithm>

#include "TextFields.h"

std::vector<Mount> parseMountInfo(std::string_view mountInfo) {
    std::vector<Mount> mounts;
    for (const auto line : split(mountInfo, '\n')) {
        // ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPEROPTIONS
        const auto fields = split(line, ' ');
        // The lone dash closes the optional fields, whose count varies, so type and super options
        // are found from it rather than by position.
        const auto dash = std::ranges::find(fields, "-");
        // Where no dash exists, dash equals end and the distance is 0, so such lines are skipped
        // too.
        if (fields.size() < 5 || fields.end() - dash < 4) {
            continue;
        }
        mounts.push_back(
            {.root = fields[3], .mountPoint = fields[4], .type = dash[1], .superOptions = dash[3]});
    }
    return mounts;
}
