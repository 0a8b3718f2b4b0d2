/*
 * Parses a command line against a table of options, and writes the help text and the error
 * messages from the same table. Options are added first, each with a pointer to the variable it
 * fills. Parse then collects occurrences without touching those variables, checks values,
 * requirements and exclusions, and stores the values once nothing has failed. Help and version are
 * no table entries: Parse, Help and the search for similar names each handle them separately.
 * Names travel as comma-separated lists, which ForEachName splits wherever they are compared or
 * shown.
 */
#include "tools/flimport/command_line.h"

#include <algorithm>
#include <cstdint>

namespace cli {

namespace {

const std::string_view kHelpNames = "-h,--help";
// Parse compares this text as a whole, unlike the help names, so a second name added here would
// not be recognised without changing that comparison.
const std::string_view kVersionNames = "--version";

// Calls f with each name of a list separated by ",".
template <typename F> void ForEachName(std::string_view names, F f) {
    // "-q,--quiet" gives "-q" and then "--quiet". An empty list gives no call, and a comma at the
    // end adds no empty name.
    while (!names.empty()) {
        const size_t comma = names.find(',');
        f(names.substr(0, comma));
        if (comma == std::string_view::npos) break;
        names.remove_prefix(comma + 1);
    }
}

bool ListHas(std::string_view names, std::string_view name) {
    bool found = false;
    // Names must match in full, and upper and lower case differ.
    ForEachName(names, [&](std::string_view n) { found = found || n == name; });
    return found;
}

// The name messages use: the first long name, else the first.
std::string Display(const Option& option) {
    std::string_view shown;
    ForEachName(option.names, [&](std::string_view n) {
        // The length test keeps a bare "--" from counting as a long name.
        if (shown.empty() && n.size() > 2 && n[0] == '-' && n[1] == '-') shown = n;
    });
    if (shown.empty()) shown = option.names.substr(0, option.names.find(','));
    return std::string(shown);
}

// A decimal number of at most nine digits.
bool ReadInt(const std::string& text, int& value) {
    // Nine digits reach at most 999999999, which fits a 32-bit int, so the loop cannot overflow. A
    // sign is refused, and value stays unchanged on failure.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = 0;
    for (char c : text)
        value = value * 10 + (c - '0');
    return true;
}

// A flag's value after "=": the words CLI tools take for yes and no.
bool ReadFlag(std::string_view text, bool& value) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    // The empty word counts as yes, so "--name=" switches a flag on just as "--name" does.
    for (const char* yes : {"", "1", "true", "t", "yes", "y", "on", "enable", "+"})
        if (lower == yes) {
            value = true;
            return true;
        }
    for (const char* no : {"0", "false", "f", "no", "n", "off", "disable", "-"})
        if (lower == no) {
            value = false;
            return true;
        }
    return false;
}

// The edit distance of two option names, a swap of neighbours counting as one edit.
size_t EditDistance(const std::string& a, const std::string& b) {
    // d[i][j] is the distance between the first i characters of a and the first j of b. The first
    // row and column hold the cost of building a name from nothing, and the answer ends up in the
    // last cell.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            // The three ways are dropping a character of a, adding one of b, or replacing one,
            // which costs 0 when the two are equal.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            // With this step "--quite" is one edit away from "--quiet"; without it the swapped
            // letters would cost two.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// One use of an option on the command line. The option is an index into the table, and the value
// is a view into the argv text, which must stay alive until Parse has stored it.
struct Occurrence {
    size_t option;
    std::string_view value;
    bool hasValue;
};

// The value's message, empty when it fits (and, with store, is stored).
std::string TakeValue(Option& option, const Occurrence& o, bool store) {
    // Parse calls this twice for each value: first with store false to look for errors, then with
    // store true. An option's check therefore runs twice and has to give the same answer both
    // times.
    const std::string value(o.value);
    if (option.kind == Kind::Flag) {
        bool on = true;
        // Flags return before the option's check is reached, so a check set on a flag has no
        // effect.
        if (o.hasValue && !ReadFlag(value, on)) return "Could not convert: " + Display(option) + " = " + value;
        if (store) *static_cast<bool*>(option.target) = on;
        return std::string();
    }
    if (option.check) {
        const std::string message = option.check(value);
        if (!message.empty()) return Display(option) + ": " + message;
    }
    switch (option.kind) {
    case Kind::Int: {
        int number = 0;
        const bool read = ReadInt(value, number);
        // With a range of 1 to 9, both "12" and "x" get the range message; the plain "is not a
        // number" is left for options without a range.
        if (option.ranged && (!read || number < option.minimum || number > option.maximum))
            return Display(option) + ": Value " + value + " not in range " + std::to_string(option.minimum) +
                   " to " + std::to_string(option.maximum);
        if (!read) return Display(option) + ": " + value + " is not a number";
        if (store) *static_cast<int*>(option.target) = number;
        break;
    }
    case Kind::TextList:
        // Values are added behind whatever the list already holds, so defaults in the target are
        // kept and not replaced.
        if (store) static_cast<std::vector<std::string>*>(option.target)->push_back(value);
        break;
    // Text and positional options both have a string as target.
    default:
        if (store) *static_cast<std::string*>(option.target) = value;
        break;
    }
    return std::string();
}

bool Excluded(const Option& a, const Option& b) {
    bool found = false;
    // Looks in one direction, from a's list to b's names. Callers ask both ways, so it is enough
    // for one of the two options to name the other.
    ForEachName(a.excludes, [&](std::string_view n) { found = found || HasName(b, n); });
    return found;
}

} // namespace

bool HasName(const Option& option, std::string_view name) { return ListHas(option.names, name); }

// The target is kept as an untyped pointer that TakeValue casts back according to kind, so the two
// must agree and the variable must live until Parse returns. The typed methods below pair them
// correctly.
Option& CommandLine::Add(std::string_view names, Kind kind, void* target, std::string_view help) {
    Option& o = m_options.emplace_back();
    o.names = names;
    o.kind = kind;
    o.target = target;
    o.help = help;
    return o;
}

Option& CommandLine::Flag(std::string_view names, bool& target, std::string_view help) {
    return Add(names, Kind::Flag, &target, help);
}
Option& CommandLine::Text(std::string_view names, std::string& target, std::string_view help) {
    return Add(names, Kind::Text, &target, help).Value("TEXT");
}
Option& CommandLine::Int(std::string_view names, int& target, std::string_view help) {
    return Add(names, Kind::Int, &target, help).Value("INT");
}
Option& CommandLine::TextList(std::string_view names, std::vector<std::string>& target, std::string_view help) {
    return Add(names, Kind::TextList, &target, help).Value("TEXT");
}
Option& CommandLine::Positional(std::string_view name, std::string& target, std::string_view help) {
    return Add(name, Kind::Positional, &target, help);
}

int CommandLine::Count(std::string_view name) const {
    // An unknown name gives 0 just like an unused option. The counts are complete once Parse has
    // gone through the values; a return for help or version comes before that.
    for (const Option& o : m_options)
        if (HasName(o, name)) return o.count;
    return 0;
}

ParseResult CommandLine::Parse(int argc, const char* const* argv) {
    ParseResult result;
    auto fail = [&](std::string message) {
        result.action = ParseResult::Action::UsageError;
        result.error = std::move(message);
        return result;
    };
    std::vector<Occurrence> given;
    std::vector<std::string> unknown, unexpected; // options that are none; arguments no positional takes
    std::string missing; // a value option last with no value after it
    bool help = false, version = false, positionalOnly = false;
    auto find = [&](std::string_view name) {
        // Positionals are passed over, so an argument cannot select one by its name. The table's
        // size stands for not found.
        for (size_t i = 0; i < m_options.size(); ++i)
            if (m_options[i].kind != Kind::Positional && HasName(m_options[i], name)) return i;
        return m_options.size();
    };
    // Lets Parse run again, and the search for a free positional below relies on these zeros. The
    // targets are not reset.
    for (Option& o : m_options)
        o.count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i] ? argv[i] : "";
        // A value option takes the argument after it whatever it is ("--dump-json -", "--level -1").
        auto takeNext = [&](size_t option, std::string_view name) {
            // Advancing i here takes the argument away from the outer loop, so even "--" is used
            // as a value after such an option. Of several missing values the first is reported.
            if (i + 1 < argc && argv[i + 1]) {
                given.push_back({option, argv[++i], true});
            } else if (missing.empty()) {
                missing = std::string(name) + ": no value given";
            }
        };
        // The first "--" is dropped and what follows is positional, including a second "--".
        if (!positionalOnly && a == "--") {
            positionalOnly = true;
        } else if (!positionalOnly && a.size() > 2 && a[0] == '-' && a[1] == '-') {
            // The split is at the first "=", so "--out=a=b" has the value "a=b".
            const size_t equals = a.find('=');
            const std::string_view name = a.substr(0, equals);
            const bool attached = equals != std::string_view::npos;
            const std::string_view value = attached ? a.substr(equals + 1) : std::string_view();
            if (ListHas(kHelpNames, name)) {
                // Noted and not returned at once, because a version option further on takes
                // precedence.
                help = true;
                continue;
            }
            if (name == kVersionNames) {
                version = true;
                continue;
            }
            const size_t option = find(name);
            if (option == m_options.size()) {
                unknown.emplace_back(a);
            } else if (m_options[option].kind == Kind::Flag) {
                // A flag never takes the next argument; its value has to be attached with "=".
                given.push_back({option, value, attached});
            } else if (attached && !value.empty()) {
                given.push_back({option, value, true});
            } else if (attached) {
                if (missing.empty()) missing = Display(m_options[option]) + ": no value given";
            } else {
                takeNext(option, Display(m_options[option]));
            }
        } else if (!positionalOnly && a.size() >= 2 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9')) {
            // Short names run together ("-vq"); one that takes a value takes the rest ("-j8") or the next.
            for (size_t k = 1; k < a.size(); ++k) {
                const std::string name{'-', a[k]};
                if (ListHas(kHelpNames, name)) {
                    help = true;
                    continue;
                }
                const size_t option = find(name);
                if (option == m_options.size()) {
                    // The rest of the group is given up as one piece: if x is unknown, "-vxq"
                    // reports "-xq".
                    unknown.push_back("-" + std::string(a.substr(k)));
                    break;
                }
                const std::string_view rest = a.substr(k + 1);
                if (m_options[option].kind == Kind::Flag) {
                    // In "-vq=off" the value belongs to q alone and ends the group; v has already
                    // been recorded as on.
                    if (!rest.empty() && rest[0] == '=') {
                        given.push_back({option, rest.substr(1), true});
                        break;
                    }
                    given.push_back({option, std::string_view(), false});
                    continue;
                }
                if (!rest.empty())
                    given.push_back({option, rest, true});
                else
                    takeNext(option, Display(m_options[option]));
                break;
            }
        } else {
            size_t positional = m_options.size();
            // Positionals fill in table order, and a count of 0 marks one that is still free. A
            // lone "-" and arguments such as "-5" also arrive here.
            for (size_t p = 0; p < m_options.size() && positional == m_options.size(); ++p)
                if (m_options[p].kind == Kind::Positional && m_options[p].count == 0) positional = p;
            if (positional == m_options.size()) {
                unexpected.emplace_back(a);
            } else {
                ++m_options[positional].count;
                given.push_back({positional, a, true});
            }
        }
    }
    // Version goes before help, and both before the errors, so "--help" works beside a wrong
    // option. No target has been changed at this point.
    if (version) {
        result.action = ParseResult::Action::Version;
        return result;
    }
    if (help) {
        result.action = ParseResult::Action::Help;
        return result;
    }
    if (!missing.empty()) return fail(missing);
    // Each option's values in the table's order: the first wrong one is told.
    for (size_t i = 0; i < m_options.size(); ++i) {
        Option& o = m_options[i];
        // The count is rebuilt from the occurrences, as positionals were already counted while
        // reading and would otherwise count twice.
        o.count = 0;
        for (const Occurrence& g : given) {
            if (g.option != i) continue;
            ++o.count;
            // Checks without storing, so a later error leaves the caller's variables as they were.
            std::string message = TakeValue(o, g, false);
            if (!message.empty()) return fail(std::move(message));
        }
        // Flags and text lists may repeat. For a flag the last use on the command line wins, since
        // values are stored in that order.
        if (o.count > 1 && (o.kind == Kind::Text || o.kind == Kind::Int))
            return fail(Display(o) + ": given " + std::to_string(o.count) + " times; it takes one value");
    }
    for (const Option& o : m_options)
        if (o.kind == Kind::Positional && o.count == 0) return fail(std::string(o.names) + " is required");
    for (const Option& o : m_options) {
        if (o.count == 0) continue;
        // needs holds one name, not a list, because Count compares the whole text with single
        // names.
        if (!o.needs.empty() && Count(o.needs) == 0) {
            std::string needed(o.needs);
            for (const Option& n : m_options)
                if (HasName(n, o.needs)) needed = Display(n);
            return fail(Display(o) + " requires " + needed);
        }
        for (const Option& other : m_options)
            if (&other != &o && other.count > 0 && (Excluded(o, other) || Excluded(other, o)))
                return fail(Display(o) + " excludes " + Display(other));
    }
    // Reported after wrong values, missing positionals and conflicts, so those messages hide a
    // misspelt option until they are dealt with.
    if (!unknown.empty()) {
        std::string message = UnknownOptionMessage(*this, unknown);
        return fail(message.empty() ? "unknown option " + unknown[0] : message); // "-q5": "-5"
    }
    if (!unexpected.empty()) {
        std::string message = unexpected.size() == 1 ? "The following argument was not expected:"
                                                     : "The following arguments were not expected:";
        for (const std::string& e : unexpected)
            message += " " + e;
        return fail(std::move(message));
    }
    // The messages can be ignored here, because the same values passed the same checks above.
    for (const Occurrence& g : given)
        TakeValue(m_options[g.option], g, true);
    return result;
}

std::string UnknownOptionMessage(const CommandLine& cli, const std::vector<std::string>& extras) {
    for (const std::string& extra : extras) {
        // Extras that do not look like options are passed over; if nothing is left, the result is
        // empty and the caller supplies its own message.
        if (extra.size() < 2 || extra[0] != '-' || (extra[1] >= '0' && extra[1] <= '9')) continue;
        const std::string name = extra.substr(0, extra.find('='));
        std::string best;
        size_t bestDistance = SIZE_MAX;
        auto consider = [&](std::string_view candidate) {
            const size_t distance = EditDistance(name, std::string(candidate));
            // Strictly less, so the order in which names are offered decides between equally near
            // ones.
            if (distance < bestDistance) {
                bestDistance = distance;
                best = std::string(candidate);
            }
        };
        // Long names before short ones, the built-in options first: the first of equally near names wins.
        auto names = [&](std::string_view list) {
            ForEachName(list, [&](std::string_view n) {
                if (n.size() > 2 && n[1] == '-') consider(n);
            });
            ForEachName(list, [&](std::string_view n) {
                if (n.size() == 2 && n[0] == '-') consider(n);
            });
        };
        names(kHelpNames);
        names(kVersionNames);
        for (const Option& o : cli.Options())
            if (o.kind != Kind::Positional) names(o.names);
        std::string text = "unknown option " + name;
        // One edit is allowed for each three characters of the suggested name: "--qiet" is 1 away
        // from "--quiet", and 3 <= 7 holds. A two-character name can never pass, as one edit
        // already needs three.
        if (!best.empty() && bestDistance > 0 && bestDistance * 3 <= best.size())
            text += " (did you mean " + best + "?)";
        return text;
    }
    return std::string();
}

std::string CommandLine::Help(std::string_view description, std::string_view program) const {
    const size_t kColumn = 30;
    std::string out(description);
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += "\nUsage: ";
    out += program;
    out += " [OPTIONS]";
    for (const Option& o : m_options)
        if (o.kind == Kind::Positional) out += " " + std::string(o.names);
    out += "\n";
    auto line = [&](std::string left, std::string_view help) {
        left.insert(0, "  ");
        out += left;
        // At least two spaces must separate the columns. A left part of 26 characters, 28 with the
        // indent, still shares its line; one of 27 gets its own, and clearing it then indents the
        // help by the full 30. Without the clear, the subtraction below could wrap for longer
        // parts.
        if (left.size() + 2 > kColumn) {
            out += '\n';
            left.clear();
        }
        out.append(kColumn - left.size(), ' ');
        out += help;
        out += '\n';
    };
    // A describe function takes precedence over the fixed help text and is called each time the
    // help is built.
    auto described = [](const Option& o) { return o.describe ? o.describe() : std::string(o.help); };
    bool positionals = false;
    for (const Option& o : m_options) {
        if (o.kind != Kind::Positional) continue;
        if (!positionals) out += "\nPositionals:\n";
        positionals = true;
        line(std::string(o.names) + " REQUIRED", described(o));
    }
    // The groups in the order of their first option; the options without one first, with help and version.
    std::vector<std::string_view> groups{std::string_view()};
    // The list starts with the empty group, so the built-in options are printed even when the
    // table has no ungrouped option.
    for (const Option& o : m_options)
        if (o.kind != Kind::Positional && std::find(groups.begin(), groups.end(), o.group) == groups.end())
            groups.push_back(o.group);
    for (std::string_view group : groups) {
        out += "\n";
        out += group.empty() ? std::string_view("Options") : group;
        out += ":\n";
        if (group.empty()) {
            line(std::string(kHelpNames), "Print this help message and exit");
            line(std::string(kVersionNames), "Display program version information and exit");
        }
        for (const Option& o : m_options) {
            if (o.kind == Kind::Positional || o.group != group) continue;
            std::string left(o.names);
            if (o.kind != Kind::Flag) left += " " + std::string(o.valueName);
            if (o.kind == Kind::TextList) left += " ...";
            if (!o.needs.empty()) left += " Needs: " + std::string(o.needs);
            std::string excluded;
            // Looks both ways as Parse does, so an exclusion declared on one side is shown at both
            // options.
            for (const Option& other : m_options)
                if (&other != &o && (Excluded(o, other) || Excluded(other, o)))
                    excluded += (excluded.empty() ? "" : ",") + Display(other);
            if (!excluded.empty()) left += " Excludes: " + excluded;
            line(left, described(o));
        }
    }
    return out;
}

} // namespace cli
