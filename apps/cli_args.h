// Command-line parsing shared by the runners: long options with an optional short
// form, "--name value" and "--name=value", positional arguments, and the value
// parsers the runners need. Errors come back as text for the runner to print.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace runner {

struct OptionSpec {
    std::string name;       // long name without the dashes
    char shortName = 0;     // 0: none
    std::string valueName;  // empty: a flag without a value
    std::string help;
};

class CommandLine {
public:
    CommandLine(std::string program, std::string usage, std::string description,
                std::vector<OptionSpec> options);

    // False with a one-line reason on a malformed command line.
    bool parse(int argc, char **argv, std::string &error);

    bool has(const std::string &name) const { return m_values.count(name) != 0; }
    // The option's last value, or `fallback` when it was not given.
    std::string value(const std::string &name, const std::string &fallback = "") const;
    const std::vector<std::string> &positionals() const { return m_positionals; }

    // Option `name`'s value, when it was given, parsed into `out` (left alone
    // otherwise): "" or the reason the value is unusable, as "--name: reason".
    template <class Int>
    std::string readInt(const std::string &name, long long min, long long max, Int &out) const;
    std::string readDouble(const std::string &name, double min, double max, double &out) const;

    std::string helpText() const;
    const std::string &program() const { return m_program; }

private:
    const OptionSpec *find(const std::string &name) const;
    const OptionSpec *findShort(char c) const;

    std::string m_program, m_usage, m_description;
    std::vector<OptionSpec> m_options;
    std::map<std::string, std::string> m_values;
    std::vector<std::string> m_positionals;
};

// Value parsers: false with a reason when the text is not a valid value. The reason
// names the value only; the caller adds the option's name.
bool parseInt(const std::string &text, long long min, long long max, long long &out, std::string &error);
bool parseDouble(const std::string &text, double min, double max, double &out, std::string &error);
// "WxH", both from 1 to `max`.
bool parseSize(const std::string &text, int max, int &width, int &height, std::string &error);
// Exactly `count` comma-separated integers.
bool parseIntList(const std::string &text, size_t count, std::vector<long long> &out, std::string &error);

// Exit statuses: 2 for a command line that cannot be used, 1 for a run that failed.
// Both print "PROGRAM: message" on standard error; a usage error adds a pointer to
// --help.
int usageError(const std::string &program, const std::string &message);
int failure(const std::string &program, const std::string &message);

// The extension of a file named on the command line, lower case, with its dot
// (".mp4"); "" when it has none.
std::string lowerExtension(const std::string &path);
// Whether `ext` is one of `list`.
bool isOneOf(const std::string &ext, std::initializer_list<const char *> list);

template <class Int>
std::string CommandLine::readInt(const std::string &name, long long min, long long max, Int &out) const {
    if (!has(name)) return "";
    long long v = 0;
    std::string error;
    if (!parseInt(value(name), min, max, v, error)) return "--" + name + ": " + error;
    out = static_cast<Int>(v);
    return "";
}

}  // namespace runner
