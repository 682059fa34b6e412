// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

/// What `oomctl dump` prints: how systemd-oomd acts, the groups it watches among it. `root`
/// stands for the root folder the program is found under. Empty where it cannot be run, fails,
/// or has not answered within two seconds (then it is ended).
std::string oomctlDump(const std::string& root);
