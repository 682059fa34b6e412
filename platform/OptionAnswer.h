// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

/// Where an answer to the command line goes.
enum class AnswerKind { Output, Problem };

/// Shows the answer to --help, --version or a refused argument (UTF-8 text, one or more lines)
/// where the user who started the program sees it: on Linux its standard output or error; on
/// Windows the same where they lead somewhere, else the console it was started from, else a
/// message box. Returns whether it could be written whole.
bool answerOptions(std::string_view text, AnswerKind kind);

/// Whether answers of `kind` reach a terminal that shows them as they come, where a progress
/// bar can redraw itself.
bool answersReachTerminal(AnswerKind kind);
