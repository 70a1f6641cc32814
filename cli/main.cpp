// qnget: the command-line downloader. Everything but the process's entry lives in qn_cli.

#include "cli/options.h"
#include "cli/runner.h"

#include <clocale>
#include <cstdio>
#include <iostream>

int main(int argc, char** argv) {
    // File names and texts in the user's character set; numbers always with a decimal point.
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    qn::cli::TqnParseOutcome Outcome = qn::cli::ParseCommandLine(argc, argv, std::cin);
    qn::cli::BlankPasswords(argc, argv);
    if (Outcome.ExitCode) {
        std::fputs(Outcome.Out.c_str(), stdout);
        std::fputs(Outcome.Err.c_str(), stderr);
        return *Outcome.ExitCode;
    }
    return qn::cli::Run(std::move(Outcome.Options));
}
