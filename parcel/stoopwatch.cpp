#include "stoopwatch.h"

#include <cstdio>

namespace {
const char *const kLibraryName = "libstoopwatch_q417";
const char *const kLibraryVersion = "1.1.0.16";
}  // namespace

stoopwatch::stoopwatch() { printf("%s Version is %s", kLibraryName, kLibraryVersion); }

stoopwatch *stoopwatch::GetInstance() {
    if (m_instance == nullptr) m_instance = new stoopwatch;
    return m_instance;
}

// Created by the library's static initialisation, so the banner appears on load;
// never destroyed, because host threads may still call in while the process exits.
stoopwatch *stoopwatch::m_instance = new stoopwatch;
