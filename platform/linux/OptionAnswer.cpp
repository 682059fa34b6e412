// SPDX-License-Identifier: GPL-3.0-or-later
#include "OptionAnswer.h"

#include <unistd.h>

#include <cstdio>

bool answerOptions(std::string_view text, AnswerKind kind) {
    std::FILE* stream = kind == AnswerKind::Output ? stdout : stderr;
    // The stream is flushed even after a short write; success needs both a whole write and a good
    // flush.
    const bool whole = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    return std::fflush(stream) == 0 && whole;
}

bool answersReachTerminal(AnswerKind kind) {
    // Any result other than 1 counts as no terminal.
    return ::isatty(kind == AnswerKind::Output ? STDOUT_FILENO : STDERR_FILENO) == 1;
}
