// flimport's command line: a table of options, parsed from argv into the caller's variables without
// exceptions, and the help text made from the same table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cli {

// A value's check before it is taken: empty when it fits, else the message told after "--name: ".
using Check = std::string (*)(const std::string& value);
// Help made only when the help is shown, for what is known at run time (the formats of the build).
using Describe = std::string (*)();

enum class Kind : unsigned char {
    Flag,       // bool; "--x" or "--x=false"; may be given more than once, the last one counts
    Text,       // std::string; one value
    Int,        // int; one value, decimal
    TextList,   // std::vector<std::string>; one value each time it is given
    Positional, // std::string; an argument that is no option, required
};

struct Option {
    std::string_view names; // "-j,--jobs", "--level"; the positional's bare name ("model")
    Kind kind = Kind::Flag;
    void* target = nullptr; // the variable of the kind's type
    std::string_view help;
    Describe describe = nullptr;  // the help when set
    std::string_view valueName;   // shown after the names in the help ("N")
    std::string_view group;       // heading in the help; empty: "Options"
    Check check = nullptr;        // run on each value before it is taken
    bool ranged = false;          // Int: the value must lie in [minimum, maximum]
    int minimum = 0, maximum = 0;
    std::string_view needs;    // an option that must be given with this one ("--output")
    std::string_view excludes; // options that must not be, separated by ","; either side may name the other
    int count = 0;             // times given, set by Parse

    Option& Needs(std::string_view name) { needs = name; return *this; }
    Option& Excludes(std::string_view names) { excludes = names; return *this; }
    Option& Checked(Check c) { check = c; return *this; }
    Option& Range(int low, int high) {
        ranged = true;
        minimum = low;
        maximum = high;
        return *this;
    }
    Option& Value(std::string_view name) { valueName = name; return *this; }
    Option& Group(std::string_view name) { group = name; return *this; }
    Option& Described(Describe d) { describe = d; return *this; }
};

struct ParseResult {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    std::string error; // UsageError: the message, without the program's name
};

// The options in the order they are added: the help lists them so, and where several are wrong the
// first one's message is told. -h,--help and --version are always there.
class CommandLine {
  public:
    CommandLine() { m_options.reserve(40); }

    // The references given must outlive Parse. The Option returned may be changed until the next is added.
    Option& Flag(std::string_view names, bool& target, std::string_view help);
    Option& Text(std::string_view names, std::string& target, std::string_view help);
    Option& Int(std::string_view names, int& target, std::string_view help);
    Option& TextList(std::string_view names, std::vector<std::string>& target, std::string_view help);
    Option& Positional(std::string_view name, std::string& target, std::string_view help);

    // Reads argv[1..argc): what it asks for, or the first usage error. --version comes before --help, and
    // both before any error. Values are stored only on Run.
    ParseResult Parse(int argc, const char* const* argv);

    // Times the option of that name ("--textures", "-o") was given in the last Parse.
    int Count(std::string_view name) const;

    // The description, "Usage:", then each group of options with its help.
    std::string Help(std::string_view description, std::string_view program) const;

    const std::vector<Option>& Options() const { return m_options; }

  private:
    Option& Add(std::string_view names, Kind kind, void* target, std::string_view help);

    std::vector<Option> m_options;
};

// Whether the option answers to the name ("--jobs", "-j", or the positional's "model").
bool HasName(const Option& option, std::string_view name);

// For an argument that looks like an option and is none: "unknown option --levle (did you mean
// --level?)", naming the nearest option when a third of its letters or fewer differ. Empty when no
// argument looks like an option.
std::string UnknownOptionMessage(const CommandLine& cli, const std::vector<std::string>& extras);

} // namespace cli
