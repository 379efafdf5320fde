/*
 * Turns argv into a map of option values and a list of positionals, checked against the option
 * table given to the constructor, which also feeds the help text. parse() has to run before has(),
 * value() or the typed readers can find anything, since they look only in that map. The free
 * parsers convert one value each and write their result only on success, so a default placed there
 * beforehand survives a bad value. Errors travel back as strings; only usageError() and failure()
 * print, and they return the exit status instead of exiting.
 */
#include "cli_args.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <utility>

namespace runner {

CommandLine::CommandLine(std::string program, std::string usage, std::string description,
                         std::vector<OptionSpec> options)
    : m_program(std::move(program)), m_usage(std::move(usage)), m_description(std::move(description)),
      m_options(std::move(options)) {}

const OptionSpec *CommandLine::find(const std::string &name) const {
    for (const auto &o : m_options)
        if (o.name == name) return &o;
    return nullptr;
}

const OptionSpec *CommandLine::findShort(char c) const {
    for (const auto &o : m_options)
        if (o.shortName != 0 && o.shortName == c) return &o;
    return nullptr;
}

bool CommandLine::parse(int argc, char **argv, std::string &error) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" is too short to be an option and counts as a positional, while "-5" is looked
        // up as a short option unless "--" came before it.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            m_positionals.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const OptionSpec *option = nullptr;
        std::string shown = arg, value;
        bool inlineValue = false;
        if (arg.compare(0, 2, "--") == 0) {
            const size_t eq = arg.find('=');
            // In "--size=4x3" the '=' is at index 6, so the name is the 4 characters from index 2.
            // The value is everything after the first '=', later ones included.
            const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            shown = "--" + name;
            option = find(name);
            if (eq != std::string::npos) {
                inlineValue = true;
                value = arg.substr(eq + 1);
            }
        } else if (arg.size() == 2) {
            // Longer single-dash arguments leave option null, so "-ab" is reported as unknown, not
            // split into two flags.
            option = findShort(arg[1]);
        }
        if (option == nullptr) {
            error = "unknown option '" + shown + "'";
            return false;
        }
        if (option->valueName.empty()) {
            if (inlineValue) {
                error = "option '" + shown + "' takes no value";
                return false;
            }
        } else if (!inlineValue) {
            if (i + 1 >= argc) {
                error = "option '" + shown + "' needs a value (" + option->valueName + ")";
                return false;
            }
            // The next argument is taken whatever it looks like, so a value may begin with a dash;
            // advancing i keeps it from being parsed again as an option.
            value = argv[++i];
        }
        // Stored under the long name whichever form was typed, so lookups need one key. A repeat
        // overwrites the earlier value, and a flag stores an empty string that has() still finds.
        m_values[option->name] = value;
    }
    return true;
}

std::string CommandLine::value(const std::string &name, const std::string &fallback) const {
    auto it = m_values.find(name);
    return it == m_values.end() ? fallback : it->second;
}

std::string CommandLine::helpText() const {
    std::ostringstream out;
    out << "Usage: " << m_program << " " << m_usage << "\n\n" << m_description << "\n\nOptions:\n";
    for (const auto &o : m_options) {
        std::string left = "  ";
        left += o.shortName != 0 ? std::string("-") + o.shortName + ", " : "    ";
        left += "--" + o.name;
        if (!o.valueName.empty()) left += " " + o.valueName;
        out << left;
        // Help text starts at column 30: a shorter left part is padded up to it, while one of 30
        // characters or more keeps its line and the help begins on the next.
        if (left.size() < 30)
            out << std::string(30 - left.size(), ' ');
        else
            out << "\n" << std::string(30, ' ');
        // Continuation lines of a help text line up under its first line.
        std::string help = o.help;
        // The step of 31 passes the newline and the 30 spaces just inserted, so the search resumes
        // in the original text.
        for (size_t pos = 0; (pos = help.find('\n', pos)) != std::string::npos; pos += 31)
            help.insert(pos + 1, std::string(30, ' '));
        out << help << "\n";
    }
    return out.str();
}

std::string CommandLine::readDouble(const std::string &name, double min, double max, double &out) const {
    std::string error;
    if (has(name) && !parseDouble(value(name), min, max, out, error)) return "--" + name + ": " + error;
    return "";
}

bool parseInt(const std::string &text, long long min, long long max, long long &out, std::string &error) {
    // strtoll sets errno on overflow but does not clear it on success, so a leftover ERANGE would
    // reject a good number.
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // Empty text leaves end on the terminator and would otherwise pass as 0. strtoll skips leading
    // blanks by itself, hence the separate search for spaces and tabs.
    if (text.empty() || end == nullptr || *end != '\0' || errno == ERANGE || text.find_first_of(" \t") != std::string::npos) {
        error = "'" + text + "' is not a whole number";
        return false;
    }
    if (v < min || v > max) {
        error = "'" + text + "' is outside " + std::to_string(min) + ".." + std::to_string(max);
        return false;
    }
    out = v;
    return true;
}

bool parseDouble(const std::string &text, double min, double max, double &out, std::string &error) {
    errno = 0;
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod accepts "nan" and "inf". NaN must be stopped here, because both comparisons of the
    // range test below are false for it.
    if (text.empty() || end == nullptr || *end != '\0' || errno == ERANGE || !std::isfinite(v) ||
        text.find_first_of(" \t") != std::string::npos) {
        error = "'" + text + "' is not a number";
        return false;
    }
    if (v < min || v > max) {
        // A stream prints 0.5 as "0.5", where std::to_string would give "0.500000".
        std::ostringstream range;
        range << min << ".." << max;
        error = "'" + text + "' is outside " + range.str();
        return false;
    }
    out = v;
    return true;
}

bool parseSize(const std::string &text, int max, int &width, int &height, std::string &error) {
    const size_t x = text.find_first_of("xX");
    long long w = 0, h = 0;
    std::string ignored;
    // "1280x720" splits at the first x into 1280 and 720; in "1280x720x3" the second part is
    // "720x3", which parseInt refuses.
    if (x == std::string::npos || !parseInt(text.substr(0, x), 1, max, w, ignored) ||
        !parseInt(text.substr(x + 1), 1, max, h, ignored)) {
        error = "'" + text + "' is not a size WIDTHxHEIGHT with both from 1 to " + std::to_string(max);
        return false;
    }
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

bool parseIntList(const std::string &text, size_t count, std::vector<long long> &out, std::string &error) {
    std::vector<long long> values;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        long long v = 0;
        std::string ignored;
        if (!parseInt(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start),
                      -1000000000LL, 1000000000LL, v, ignored)) {
            // One bad item, such as the empty one after a trailing comma, discards the whole list,
            // so the count check below reports it when count is above zero.
            values.clear();
            break;
        }
        values.push_back(v);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (values.size() != count) {
        error = "'" + text + "' is not " + std::to_string(count) + " comma-separated whole numbers";
        return false;
    }
    out = values;
    return true;
}

int usageError(const std::string &program, const std::string &message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program.c_str(), message.c_str(), program.c_str());
    return 2;
}

int failure(const std::string &program, const std::string &message) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), message.c_str());
    return 1;
}

std::string lowerExtension(const std::string &path) {
    std::string ext = std::filesystem::path(path).extension().string();
    // The lambda takes unsigned char because tolower is undefined for negative values other than
    // EOF, which a plain char can hold.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

bool isOneOf(const std::string &ext, std::initializer_list<const char *> list) {
    for (const char *e : list)
        if (ext == e) return true;
    return false;
}

}  // namespace runner
