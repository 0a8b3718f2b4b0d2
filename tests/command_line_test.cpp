// flimport's command-line parser: argument lists to the values stored, or to the action or message.
#include "tools/flimport/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A table shaped like flimport's: a required positional, checked and ranged values, a repeated value,
// flags that need -o and options that exclude each other.
struct Values {
    // The defaults are what an option keeps when it is not given, so a plain run shows mode "both"
    // and zeros. The usage error test also compares with a fresh Values to see that nothing was
    // stored.
    std::string model, mode = "both", output, dump;
    int level = 0, jobs = 0;
    bool flat = false, quiet = false, verbose = false, noTextures = false, hpLast = false, noHpLast = false;
    std::vector<std::string> data;
};

// A check returns an empty string to accept the text and a message to refuse it; the parser puts
// the option's name in front. The limit of six digits keeps the largest level at 999999, well
// inside an int.
std::string CheckLevel(const std::string& text) {
    if (!text.empty() && text.size() <= 6 && text.find_first_not_of("0123456789") == std::string::npos) return "";
    // Reached after the digits test has failed. "-1" gets the message about the range, while a
    // lone "-" is reported as not being a number.
    if (text.size() > 1 && text[0] == '-') return text + ": the level must be 0 or more";
    return text + " is not a number";
}

// The comparison is exact, so "Model" with a capital would be refused.
std::string CheckMode(const std::string& text) {
    return text == "model" || text == "both" || text == "hardpoints" ? "" : text + " not in {model,both,hardpoints}";
}

// Given to the parser as a function and not as text, which is why -o is added with an empty help
// string below.
std::string DescribeOutput() { return "write the model as OUT (made at run time)"; }

// Ties each option to a field of v, which must outlive the parse. The order here matters to the
// tests: of several wrong values the option added first is reported, and the help lists options in
// this order.
void AddOptions(cli::CommandLine& cli, Values& v) {
    cli.Positional("model", v.model, "model file to import");
    cli.Int("--level", v.level, "level of detail to load").Checked(CheckLevel).Value("N");
    cli.Text("--mode", v.mode, "what to import").Checked(CheckMode).Value("MODE");
    cli.Flag("--no-textures", v.noTextures, "decode no materials");
    cli.Flag("--hp-last", v.hpLast, "markers after the last part");
    // Declared on one side but valid for both: the error and the help also name the exclusion from
    // the side of --hp-last.
    cli.Flag("--no-hp-last", v.noHpLast, "markers after each part").Excludes("--hp-last");
    cli.TextList("--data", v.data, "a further folder to search").Value("DIR");
    // Names --output before that option has been added, so the name cannot be looked up at this
    // point.
    cli.Text("--dump-json", v.dump, "write the host model as JSON").Value("FILE").Excludes("--output");
    cli.Text("-o,--output", v.output, "").Described(DescribeOutput).Value("OUT").Group("Conversion options");
    cli.Int("-j,--jobs", v.jobs, "threads to use").Range(1, 1024).Value("N").Needs("--output").Group("Conversion options");
    cli.Flag("--flat", v.flat, "the flat layout").Needs("--output").Group("Conversion options");
    cli.Flag("-q,--quiet", v.quiet, "only the failures").Needs("--output").Group("Conversion options");
    cli.Flag("-v,--verbose", v.verbose, "warnings too").Needs("--output").Excludes("--quiet").Group("Conversion options");
}

// Turns all fields into one line, so a case can state every value, and a field that was changed by
// mistake shows up as well.
std::string Show(const Values& v) {
    std::string text = "model=" + v.model + " mode=" + v.mode + " o=" + v.output + " dump=" + v.dump +
                       " level=" + std::to_string(v.level) + " j=" + std::to_string(v.jobs) + " flags=";
    // The digits stand for flat, quiet, verbose, noTextures, hpLast and noHpLast, in this order:
    // "110000" means flat and quiet.
    for (bool b : {v.flat, v.quiet, v.verbose, v.noTextures, v.hpLast, v.noHpLast})
        text += b ? '1' : '0';
    text += " data=";
    // Brackets keep the values apart, so "[c d]" is one folder with a space and not two.
    for (const std::string& d : v.data)
        text += "[" + d + "]";
    return text;
}

using Action = cli::ParseResult::Action;

struct Parsed {
    cli::ParseResult result;
    Values values;
};

// Builds a new parser for each call, so no state passes from one case to the next. The first
// argument is the program's name, which the parser does not treat as an option or a model.
Parsed Parse(const std::vector<std::string>& arguments) {
    Parsed p;
    cli::CommandLine cli;
    // The options are tied to p.values, so p is declared before the parser and outlives it.
    AddOptions(cli, p.values);
    std::vector<const char*> argv{"flimport"};
    // The pointers borrow the strings of the arguments, which stay alive through the parse. No
    // null pointer ends the list; its length is passed on its own.
    for (const std::string& a : arguments)
        argv.push_back(a.c_str());
    p.result = cli.Parse(int(argv.size()), argv.data());
    return p;
}

} // namespace

TEST(CommandLine, ValuesAsTyped) {
    const std::string d = "model=m.cmp mode=both o= dump= level=0 j=0 flags=000000 data=";
    struct Case {
        std::vector<std::string> arguments;
        std::string values;
    };
    // In "-qj4" the q is a flag, so the next letter is read as an option too; j takes a value,
    // which is the rest of the argument, 4. In "-vo" nothing is left after the o, so its value is
    // the next argument.
    const Case cases[] = {
        {{"m.cmp"}, d},
        // A value after a space or "=", a short option's value joined to it or after it.
        {{"m.cmp", "--level", "2", "--mode=model"}, "model=m.cmp mode=model o= dump= level=2 j=0 flags=000000 data="},
        {{"-o", "x.glb", "m.cmp", "-j8"}, "model=m.cmp mode=both o=x.glb dump= level=0 j=8 flags=000000 data="},
        {{"-j", "12", "--output=x.glb", "m.cmp"}, "model=m.cmp mode=both o=x.glb dump= level=0 j=12 flags=000000 data="},
        {{"-ox.glb", "m.cmp", "--jobs=3"}, "model=m.cmp mode=both o=x.glb dump= level=0 j=3 flags=000000 data="},
        // A value option takes the next argument whatever it looks like.
        {{"m.cmp", "--dump-json", "-"}, "model=m.cmp mode=both o= dump=- level=0 j=0 flags=000000 data="},
        {{"m.cmp", "--dump-json", "--flat"}, "model=m.cmp mode=both o= dump=--flat level=0 j=0 flags=000000 data="},
        // Flags: twice is once; "=false" turns one off, the last one counts; short ones run together.
        {{"m.cmp", "--no-textures", "--no-textures"}, "model=m.cmp mode=both o= dump= level=0 j=0 flags=000100 data="},
        {{"m.cmp", "--no-textures", "--no-textures=false"}, d},
        {{"m.cmp", "--no-textures=ON", "--hp-last=1"}, "model=m.cmp mode=both o= dump= level=0 j=0 flags=000110 data="},
        {{"m.cmp", "-o", "out", "-qj4", "--flat"}, "model=m.cmp mode=both o=out dump= level=0 j=4 flags=110000 data="},
        {{"m.cmp", "-vo", "other"}, "model=m.cmp mode=both o=other dump= level=0 j=0 flags=001000 data="},
        // --data each time it is given, in order.
        {{"--data", "a", "m.cmp", "--data=b", "--data", "c d"},
         "model=m.cmp mode=both o= dump= level=0 j=0 flags=000000 data=[a][b][c d]"},
        // Arguments that are no options: numbers, "-", paths from the root, anything after "--".
        {{"-5"}, "model=-5 mode=both o= dump= level=0 j=0 flags=000000 data="},
        {{"-"}, "model=- mode=both o= dump= level=0 j=0 flags=000000 data="},
        {{"/models/x.cmp"}, "model=/models/x.cmp mode=both o= dump= level=0 j=0 flags=000000 data="},
        {{"--no-textures", "--", "--flat"}, "model=--flat mode=both o= dump= level=0 j=0 flags=000100 data="},
        {{"-o", "out", "-j", "1024", "m.cmp"}, "model=m.cmp mode=both o=out dump= level=0 j=1024 flags=000000 data="},
    };
    for (const Case& c : cases) {
        const Parsed p = Parse(c.arguments);
        // The arguments joined again for the failure message, as a case has no name of its own.
        std::string typed;
        for (const std::string& a : c.arguments)
            typed += a + " ";
        // The error is printed with it, so a case that was refused tells the reason.
        EXPECT_EQ(p.result.action, Action::Run) << typed << p.result.error;
        EXPECT_EQ(Show(p.values), c.values) << typed;
    }
}

TEST(CommandLine, UsageErrorsHelpAndVersion) {
    struct Case {
        std::vector<std::string> arguments;
        Action action;
        std::string error;
    };
    // A short option takes everything joined to it as its value, so "-j=8" passes "=8" and fails
    // the range. In "-qz" the known q comes first and just -z is reported, but "-zq" starts with
    // an unknown letter and is reported whole. The values 0 and 1025 lie one outside each end of
    // the range.
    const Case cases[] = {
        // --version before --help, both before any error.
        {{"--version"}, Action::Version, ""},
        {{"--help", "--version"}, Action::Version, ""},
        {{"--bogus", "m.cmp", "--version=1"}, Action::Version, ""},
        {{"--help"}, Action::Help, ""},
        {{"-h"}, Action::Help, ""},
        {{"m.cmp", "-qh"}, Action::Help, ""},
        {{"--mode", "bogus", "--help", "--flat"}, Action::Help, ""},
        {{"a", "b", "--bogus", "--help"}, Action::Help, ""},
        // As the value of an option, --version is a value.
        {{"m.cmp", "--dump-json", "--version", "--flat"}, Action::UsageError, "--flat requires --output"},
        // Values missing, wrong, out of range, given twice; the first option of the table told first.
        {{"m.cmp", "--mode"}, Action::UsageError, "--mode: no value given"},
        {{"m.cmp", "--output="}, Action::UsageError, "--output: no value given"},
        {{"m.cmp", "-o", "x", "-j"}, Action::UsageError, "--jobs: no value given"},
        {{"m.cmp", "--level", "abc"}, Action::UsageError, "--level: abc is not a number"},
        {{"m.cmp", "--level=-1"}, Action::UsageError, "--level: -1: the level must be 0 or more"},
        {{"m.cmp", "--mode", "bogus", "--level", "x"}, Action::UsageError, "--level: x is not a number"},
        {{"m.cmp", "--mode", "bogus"}, Action::UsageError, "--mode: bogus not in {model,both,hardpoints}"},
        {{"m.cmp", "-o", "x", "-j", "0"}, Action::UsageError, "--jobs: Value 0 not in range 1 to 1024"},
        {{"m.cmp", "-o", "x", "-j1025"}, Action::UsageError, "--jobs: Value 1025 not in range 1 to 1024"},
        {{"m.cmp", "-o", "x", "-j=8"}, Action::UsageError, "--jobs: Value =8 not in range 1 to 1024"},
        {{"m.cmp", "-o", "x", "--jobs", "0x10"}, Action::UsageError, "--jobs: Value 0x10 not in range 1 to 1024"},
        {{"m.cmp", "--level", "1", "--level", "2"}, Action::UsageError, "--level: given 2 times; it takes one value"},
        {{"m.cmp", "--no-textures=maybe"}, Action::UsageError, "Could not convert: --no-textures = maybe"},
        // The model: missing, or one too many.
        {{}, Action::UsageError, "model is required"},
        {{"--flat"}, Action::UsageError, "model is required"},
        {{"a.cmp", "b.cmp"}, Action::UsageError, "The following argument was not expected: b.cmp"},
        {{"a.cmp", "b.cmp", "c.cmp"}, Action::UsageError, "The following arguments were not expected: b.cmp c.cmp"},
        {{"a.cmp", "--", "-b"}, Action::UsageError, "The following argument was not expected: -b"},
        // Options that need -o, and those that exclude each other (either one naming the other).
        {{"m.cmp", "--flat"}, Action::UsageError, "--flat requires --output"},
        {{"m.cmp", "-j", "4"}, Action::UsageError, "--jobs requires --output"},
        {{"m.cmp", "-qv"}, Action::UsageError, "--quiet requires --output"},
        {{"m.cmp", "-o", "x", "-v", "-q"}, Action::UsageError, "--quiet excludes --verbose"},
        {{"m.cmp", "--hp-last", "--no-hp-last"}, Action::UsageError, "--hp-last excludes --no-hp-last"},
        {{"m.cmp", "--dump-json", "-", "-ox.glb"}, Action::UsageError, "--dump-json excludes --output"},
        // Unknown options, with the nearest name when it is near; after the other errors.
        {{"m.cmp", "--levle", "1"}, Action::UsageError, "unknown option --levle (did you mean --level?)"},
        {{"m.cmp", "--no-textrues"}, Action::UsageError, "unknown option --no-textrues (did you mean --no-textures?)"},
        {{"m.cmp", "---flat"}, Action::UsageError, "unknown option ---flat (did you mean --flat?)"},
        {{"m.cmp", "--Mode=model"}, Action::UsageError, "unknown option --Mode (did you mean --mode?)"},
        {{"m.cmp", "--zzzzzzzz"}, Action::UsageError, "unknown option --zzzzzzzz"},
        {{"m.cmp", "-o", "x", "-qz"}, Action::UsageError, "unknown option -z"},
        {{"m.cmp", "-zq"}, Action::UsageError, "unknown option -zq"},
        {{"m.cmp", "-q5", "-o", "x"}, Action::UsageError, "unknown option -5"},
        {{"m.cmp", "b.cmp", "--bogus"}, Action::UsageError, "unknown option --bogus"},
        {{"m.cmp", "--bogus", "--flat"}, Action::UsageError, "--flat requires --output"},
    };
    for (const Case& c : cases) {
        const Parsed p = Parse(c.arguments);
        std::string typed;
        for (const std::string& a : c.arguments)
            typed += a + " ";
        EXPECT_EQ(p.result.action, c.action) << typed << p.result.error;
        // The whole text must match, not a part of it, so the wording and the order in which
        // errors are reported are both fixed by this table.
        EXPECT_EQ(p.result.error, c.error) << typed;
        // Nothing is stored from a command line that is not run.
        if (c.action != Action::Run) {
            // Holds for help and version too: valid options given before --help must leave their
            // fields at the defaults.
            EXPECT_EQ(Show(p.values), Show(Values())) << typed;
        }
    }
}

TEST(CommandLine, CountsEachNameOfAnOption) {
    Values v;
    cli::CommandLine cli;
    AddOptions(cli, v);
    const char* argv[] = {"flimport", "m.cmp", "-o", "x", "-qq", "--quiet", "--data", "a", "--data", "b"};
    // The 10 is the number of entries in argv, the program's name included, and has to change with
    // the list.
    ASSERT_EQ(cli.Parse(10, argv).action, Action::Run);
    // Both names of an option lead to one count, whichever of them was typed.
    EXPECT_EQ(cli.Count("-o"), 1);
    EXPECT_EQ(cli.Count("--output"), 1);
    // "-qq" counts twice and "--quiet" once.
    EXPECT_EQ(cli.Count("-q"), 3);
    EXPECT_EQ(cli.Count("--data"), 2);
    // An option that was not given counts 0, which tells it apart from one given its default
    // value.
    EXPECT_EQ(cli.Count("--level"), 0);
    EXPECT_EQ(cli.Count("model"), 1);
    // A second parse starts from nothing.
    const char* again[] = {"flimport", "m.cmp"};
    // The same parser is used again on purpose: counts left over from the first parse would still
    // show 3 for -q.
    ASSERT_EQ(cli.Parse(2, again).action, Action::Run);
    EXPECT_EQ(cli.Count("-q"), 0);
}

// Every option with its names, value, needs, exclusions and help; groups under their headings.
TEST(CommandLine, HelpListsEveryOption) {
    Values v;
    cli::CommandLine cli;
    AddOptions(cli, v);
    // Help is asked for without a parse before it; the added options are all it needs.
    const std::string help = cli.Help("Convert models.\n\nExamples:\n  flimport a.cmp\n", "flimport");
    // A reverse search from position 0 can match only at the start, so this checks that the text
    // begins with the introduction followed by the usage line.
    EXPECT_EQ(help.rfind("Convert models.\n\nExamples:\n  flimport a.cmp\n\nUsage: flimport [OPTIONS] model\n", 0), 0u)
        << help;
    // Descriptions start after 30 characters. "--flat Needs: --output" is 24 characters with its
    // indent and shares the line, while the 29 of "-j,--jobs N Needs: --output" already push the
    // description to the next line. The line breaks in these strings tie each entry to the start
    // of a line.
    for (const char* line : {
             "\nPositionals:\n  model REQUIRED              model file to import\n",
             "\nOptions:\n  -h,--help                   Print this help message and exit\n",
             "\n  --version                   Display program version information and exit\n",
             "\n  --level N                   level of detail to load\n",
             "\n  --hp-last Excludes: --no-hp-last\n                              markers after the last part\n",
             "\n  --no-hp-last Excludes: --hp-last\n",
             "\n  --data DIR ...              a further folder to search\n",
             "\n  --dump-json FILE Excludes: --output\n",
             "\nConversion options:\n  -o,--output OUT Excludes: --dump-json\n"
             "                              write the model as OUT (made at run time)\n",
             "\n  -j,--jobs N Needs: --output\n                              threads to use\n",
             "\n  --flat Needs: --output      the flat layout\n",
             "\n  -v,--verbose Needs: --output Excludes: --quiet\n",
         })
        EXPECT_NE(help.find(line), std::string::npos) << line << "\n" << help;
    // Goes through the parser's own list, so an option added later is covered without a change
    // here.
    for (const cli::Option& o : cli.Options())
        EXPECT_NE(help.find(std::string(o.names)), std::string::npos) << o.names;
    // --dump-json is the last option added without a group, so all such options must come before
    // the first group heading.
    EXPECT_LT(help.find("--dump-json"), help.find("Conversion options:"));
}
