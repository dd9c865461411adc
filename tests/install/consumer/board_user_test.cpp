// A user's GoogleTest over the installed Board: the image given as the
// first argument announces itself on the console.
#include <gtest/gtest.h>

#include <string>

#include "board/board.h"
#include "console/console.h"

namespace {

std::string g_image;

TEST(UserBoard, ImageAnnouncesItself) {
  sim::Board board;
  board.load(g_image);
  sim::ConsoleConfig cc;
  cc.mode = sim::ConsoleMode::None;
  sim::Console& console = sim::attach_console(board, cc);
  EXPECT_TRUE(board.run_until([&] { return console.output().find("beginning of program") != std::string::npos; },
                              sim::kSecond));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 2) return 2;
  g_image = argv[1];
  return RUN_ALL_TESTS();
}
