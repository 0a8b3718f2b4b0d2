// flimport's conversion to standard formats: one model to OUT.EXT, or every model below a folder.
#pragma once

#include "tools/flimport/command_line.h"
#include "tools/flimport/import_run.h"

#include <string>

struct ConvertArguments {
    std::string output;
    std::string format;
    int jobs = 0; // 0: one per core
    bool flat = false;
    bool keepDds = false;
    bool noHardpoints = false;
    bool noAnimations = false;
    bool allLevels = false;
    bool hulls = false;
    bool quiet = false;   // folder runs: only the failures, no per-file lines for the others
    bool verbose = false; // folder runs: each file's warnings too
    std::string report;   // folder runs: a JSON report of every model
    bool check = false;   // game files written: read them back and report the game's limits
};

// Adds -o, --format, -j, --flat, --keep-dds, --no-hardpoints and --all-levels; the options that only a
// conversion reads are marked as needing -o.
void AddConvertOptions(cli::CommandLine& cli, ConvertArguments& arguments);

// Whether the command line asks for a conversion (an output given, or a folder to convert).
bool WantsConversion(const std::string& model, const ConvertArguments& arguments);

// Runs the conversion; mode is 0 model, 1 both, 2 hardpoints. Returns the exit status: 0, 1 when any model
// failed, 2 for arguments that do not fit together.
int RunConvertCommand(const std::string& model, const LoadOptions& import, const ConvertArguments& arguments);
