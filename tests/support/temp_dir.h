// A fresh directory under $TMPDIR (or /tmp), removed with its contents at the end.
#pragma once

#include <string>

namespace testsupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return m_path; }
    // path() + "/" + name
    std::string file(const std::string &name) const;

private:
    std::string m_path;
};

// Whole-file helpers; readFile returns an empty string for a missing file.
void writeFile(const std::string &path, const std::string &bytes);
std::string readFile(const std::string &path);

}  // namespace testsupport
