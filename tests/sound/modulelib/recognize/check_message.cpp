/*
 * Reads the source text line by line, counting from 1 as __LINE__ does, and puts the matching
 * line's number into the message.
 */
#include "check_message.h"

#include <gtest/gtest.h>

#include <fstream>

std::string ExpectedCheckMessage(const std::string& function,
                                 const std::string& source,
                                 const std::string& condition) {
  // The same path the compiler was given, hence the same text as __FILE__ there.
  const std::string path = std::string(RECOGNIZE_SOURCE_DIR) + "/" + source;
  std::ifstream in(path);
  EXPECT_TRUE(in.is_open()) << path;
  const std::string statement = "CHECK(" + condition + ");";
  std::string text;
  int line = 0;
  int found = 0;
  for (int number = 1; std::getline(in, text); ++number) {
    if (text.find(statement) != std::string::npos) {
      line = number;
      ++found;
    }
  }
  EXPECT_EQ(found, 1) << statement << " in " << path;
  return "CHECK (" + function + "():" + path + ":" + std::to_string(line) +
         ") " + condition + "\n";
}
