#ifndef TESTS_RECOGNIZE_CHECK_MESSAGE_H_
#define TESTS_RECOGNIZE_CHECK_MESSAGE_H_

#include <string>

// The exact line the fatal check writes when `condition` fails in `function`,
// declared in `source` (a path below the feature code's folder). The line number is
// found by looking for "CHECK(condition);" in that file, so editing the file above
// the check does not break the tests; the check must stand there exactly once.
std::string ExpectedCheckMessage(const std::string& function,
                                 const std::string& source,
                                 const std::string& condition);

#endif  // TESTS_RECOGNIZE_CHECK_MESSAGE_H_
