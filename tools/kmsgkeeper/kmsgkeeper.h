// Saving the previous boot's kernel log under a numbered name and rotating the
// saved copies. Every path is the directory text immediately followed by a name:
// the directory is a plain prefix, so it normally ends in "/".
#ifndef KMSGKEEPER_H
#define KMSGKEEPER_H

#include <string>
#include <vector>

namespace kmsgkeeper {

struct Options {
    std::string dir = "/tmp/";
    int count = 0;  // saved logs to keep, the new one included
};

// Accepts "-t num", "-t num <any> dir" and "-p dir -t num"; false for anything else.
bool parseCommandLine(int argc, char *const argv[], Options &options);
void printUsage();

// Reads a count the way atoi does (blanks, sign, digits; no number gives 0),
// saturating at the int range instead of leaving overflow undefined.
int parseCount(const char *text);

// Fills `filenames` with the sorted names of the regular files and symbolic links
// in `dir` whose names start with "lastkmsg." in any letter case. On failure the
// error report is on standard error and false is returned.
bool readFileList(const std::string &dir, std::vector<std::string> &filenames);

// The number that follows the greatest saved name (0 when none).
unsigned long long nextLogNumber(const std::vector<std::string> &filenames);

// A saved log's number text: lower-case hexadecimal, at least four digits.
std::string numberText(unsigned long long number);

// Copies /proc/last_kmsg into a new file named dir + "lastkmsg." + the number
// text. A saved log is never truncated: while the name is taken, the next number
// is tried. `savedName` receives the name used. True only when the whole log
// was saved; a target left empty is removed, a partial one kept.
bool save_old(const std::string &dir, unsigned long long number, std::string &savedName);

// Deletes the oldest names of `filenames` so that `count` logs remain, the one
// just saved included.
void rotate(const std::string &dir, const std::vector<std::string> &filenames, int count);

}  // namespace kmsgkeeper

#endif  // KMSGKEEPER_H
