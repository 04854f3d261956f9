// The event that carries files dropped on the main view to the page: every path as it is,
// blanks and non-ASCII names included, in the order of the drop.
#include <gtest/gtest.h>

#include "drag_and_drop/file_drop.hpp"

using namespace avelin::shell;

TEST(FileDrop, EventListsThePathsInOrder) {
  auto event = files_dropped_event({"/home/u/Holiday Pictures/Strand am Meer.JPG", "/home/u/Müller.pdf"});
  EXPECT_EQ(event.to_json_text(),
            R"({"event":"filesDropped","data":["/home/u/Holiday Pictures/Strand am Meer.JPG","/home/u/Müller.pdf"]})");
}

TEST(FileDrop, NoPathsGiveAnEmptyList) {
  EXPECT_EQ(files_dropped_event({}).to_json_text(), R"({"event":"filesDropped","data":[]})");
}
