// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MemInfo.h"

/// A guard's line under one figure: a share of its total, an amount, or both, where the lower
/// counts.
struct GuardFloor {
    std::optional<double> percent;
    std::optional<std::uint64_t> bytes;

    /// The line in bytes, for a figure whose total is `total`.
    std::uint64_t of(std::uint64_t total) const;
    /// The line as the guard's settings give it: "10%", "512 MiB", or "10% or 512 MiB".
    std::string text() const;
};

/// How long memory pressure may stay high before a guard acts: PSI "full" avg10, in percent.
struct PressureRule {
    double percent = 0;
    std::chrono::milliseconds duration{};
};

/// A memory guard that runs in user space and kills programs before the kernel would: it acts
/// once available memory is at or below one line and free swap at or below another.
struct MemoryGuard {
    std::string_view name;  ///< "earlyoom", "nohang" or "systemd-oomd"
    /// Its memory line as its settings give it, to tell a user what holds "Go!" back.
    std::string line;
    /// Not seen running: its lines are assumed where the guards are out of sight.
    bool assumed = false;
    GuardFloor memAvailable;
    GuardFloor swapFree;
    /// Whether no swap at all counts as free swap at its line. A guard that judges how much of
    /// the swap is used (systemd-oomd) never acts on a machine without swap.
    bool actsWithoutSwap = true;
    /// Whether free swap above its swap line holds it back. nohang's pressure rule acts at its
    /// memory line alone, once pressure is high, and a region's writes may make it so.
    bool swapLineHoldsBack = true;
    std::optional<PressureRule> pressure;
    /// The v2 groups whose pressure it watches, as paths below the hierarchy's root, where it
    /// says which (systemd-oomd, through oomctl dump).
    std::vector<std::string> pressureGroups;
};

/// earlyoom's line from its arguments (without the program's name): -m and -s in percent,
/// -M and -S in KiB, each "SIGTERM[,SIGKILL]"; 10% of memory and 10% of swap by default.
MemoryGuard earlyoomGuard(const std::vector<std::string_view>& arguments);

/// nohang's line from the text of its configuration: soft_threshold_min_mem and
/// soft_threshold_min_swap ("5 %" or "500 M"), its documented defaults where one is missing.
/// With psi_checking_enabled = True it also acts once available memory is at its memory line
/// and pressure has stayed high, whatever swap is free.
MemoryGuard nohangGuard(std::string_view config);

/// systemd-oomd's lines from the text of oomd.conf and its drop-ins, in the order read: it
/// acts when memory and swap are both used beyond SwapUsedLimit (90%), or when pressure stays
/// beyond DefaultMemoryPressureLimit (60%) for DefaultMemoryPressureDurationSec (30 s).
MemoryGuard oomdGuard(std::string_view config);

/// systemd-oomd as it says it acts, from the text of `oomctl dump`: each group it watches for
/// memory pressure, with the group's limit and duration (the dump's default where it names no
/// duration of the group's own). Its rule becomes the tightest limit and duration among them,
/// none where it watches none, and the groups are the ones to watch. Unchanged where `dump` is
/// not such a text.
void applyOomdDump(MemoryGuard& oomd, std::string_view dump);

/// The guards assumed where the machine's are out of sight: earlyoom at its defaults, the
/// commonest lines, and systemd-oomd with the strictest common pressure rule (Fedora's and
/// Ubuntu's user slices: 50% for 20 s). Each marked assumed.
std::vector<MemoryGuard> guardsAssumedOutOfSight();

/// How much a program may still take without bringing the machine to the guard's lines,
/// with `swapRoom` the free swap that can take pages out of memory. Taking memory first
/// lowers what is available; the kernel may meanwhile push other pages to swap, so only swap
/// beyond the guard's swap line adds to what is available beyond its memory line.
std::uint64_t guardRoom(const MemoryGuard& guard, const MemInfo& info, std::uint64_t swapRoom);
