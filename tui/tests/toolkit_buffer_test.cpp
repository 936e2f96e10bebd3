// The cell buffer and the text it accepts: graphemes, wide characters, what never gets stored.

#include <gtest/gtest.h>

#include <string>

#include "toolkit/buffer.hpp"
#include "toolkit/text.hpp"

namespace kv::ui {
namespace {

TEST(TextWidth, CountsColumnsNotBytes) {
  struct Case {
    const char* text;
    std::size_t width;
  } cases[] = {
      {"AAPL", 4},
      {"", 0},
      {"中文", 4},             // wide
      {"e\u0301", 1},          // combining mark joins its character
      {"a\tb\nc\x1b[31m", 7},  // controls dropped, the rest of the sequence is plain text
      {"\xff", 1},             // invalid byte shows as one replacement character
      {"↑↓ — ● ½ ×", 10},
      {"a\u200bb\u202ec", 3},  // invisible format characters dropped
      {"\xc2\x9b"
       "2J",
       2},  // C1 control (CSI) dropped
  };
  for (const auto& c : cases) EXPECT_EQ(text_width(c.text), c.width) << c.text;
}

// A text cut to fit ends with the one-column mark; what it keeps never reaches into the last
// column, and a text that fits is left whole.
TEST(FitWidth, CutTextsEndWithTheMarkWithinTheWidth) {
  struct Case {
    std::string text;
    std::size_t width;
    std::string want;
  } cases[] = {
      {"1234.56", 7, "1234.56"},  // fits exactly
      {"1234.56", 6, "1234.…"},
      {"-2500000.0", 5, "-250…"},
      {"abc", 1, "…"},
      {"abc", 0, ""},
      {"", 0, ""},
      {"a中文", 4, "a中…"},
      {"中文字", 4, "中…"},  // 文 would reach the mark's column: left out
      {"中", 1, "…"},
      {"e\u0301e\u0301e\u0301", 2, "e\u0301…"},  // marks stay with their character
      {"ab\x1b[1mcdef", 5, "ab\x1b[1…"},         // the dropped ESC takes no room
      {"ab\x1b", 2, "ab\x1b"},
  };
  for (const auto& c : cases) {
    const std::string got = fit_width(c.text, c.width);
    EXPECT_EQ(got, c.want) << c.text << " in " << c.width;
    EXPECT_LE(text_width(got), c.width) << c.text;
  }
  EXPECT_EQ(text_width(kCutMark), 1u);
}

TEST(GraphemeReader, KeepsMarksWithTheirCharacterAndReplacesBrokenBytes) {
  GraphemeReader reader(
      "e\u0301x\xe2\x82"
      "Z\u0301\u0378");
  std::vector<std::string> got;
  Grapheme g;
  while (reader.next(g)) got.push_back(g.text);
  // A truncated sequence is one replacement character per bad byte; an unassigned code point
  // (U+0378) is one replacement character too.
  const std::vector<std::string> want{"e\u0301", "x", "\uFFFD", "\uFFFD", "Z\u0301", "\uFFFD"};
  EXPECT_EQ(got, want);
}

TEST(Buffer, StringIsCutAtTheLimitAndAtTheEdge) {
  Buffer buf(Rect{0, 0, 10, 2});
  EXPECT_EQ(buf.set_string(2, 0, "abcdef", Style{}, 3), 3);
  EXPECT_EQ(buf.row_text(0), "  abc     ");
  EXPECT_EQ(buf.set_string(7, 1, "abcdef", Style{}, 100), 3);
  EXPECT_EQ(buf.row_text(1), "       abc");
  // Outside the buffer nothing happens.
  EXPECT_EQ(buf.set_string(0, 2, "zz", Style{}, 5), 0);
  EXPECT_EQ(buf.set_string(10, 0, "zz", Style{}, 5), 0);
}

TEST(Buffer, ControlCharactersAreNeverStored) {
  Buffer buf(Rect{0, 0, 12, 1});
  buf.set_string(0, 0, "a\x1b[2Jb\r\n\x7f\xc2\x85z", Style{}, 12);
  EXPECT_EQ(buf.row_text(0), "a[2Jbz      ");
  for (const auto& cell : buf.cells()) {
    for (const char ch : cell.symbol) {
      const auto b = static_cast<unsigned char>(ch);
      EXPECT_FALSE(b < 0x20 || b == 0x7f) << int(b);
    }
  }
}

TEST(Buffer, WideCharacterTakesTwoCellsAndNeverStartsInTheLastColumn) {
  Buffer buf(Rect{0, 0, 5, 1});
  EXPECT_EQ(buf.set_string(0, 0, "中文字", Style{}, 5), 4);  // the third does not fit
  EXPECT_EQ(buf.at(0, 0).symbol, "中");
  EXPECT_EQ(buf.at(0, 0).width, 2);
  EXPECT_TRUE(buf.at(1, 0).is_continuation());
  EXPECT_EQ(buf.at(4, 0).symbol, " ");
  EXPECT_EQ(buf.row_text(0), "中文 ");

  Buffer narrow(Rect{0, 0, 3, 1});
  EXPECT_EQ(narrow.set_string(2, 0, "中", Style{}, 1), 0);
  EXPECT_EQ(narrow.row_text(0), "   ");
}

// A wide character left out at the limit ends the line there: a later span must not fill its
// column, or "ab中c" would show as "abc".
TEST(Buffer, LineStopsWhereAWideCharacterDidNotFit) {
  struct Case {
    Line line;
    std::uint16_t room;
    bool marked;
    const char* want;
  } cases[] = {
      {Line{Span("ab中"), Span("c")}, 3, false, "ab    "},
      {Line{Span("ab中"), Span("c")}, 4, true, "ab…   "},
      {Line{Span("ab中"), Span("cd")}, 5, false, "ab中c "},
      {Line{Span("ab"), Span("中c"), Span("d")}, 3, false, "ab    "},
      {Line{Span("ab"), Span("c")}, 3, false, "abc   "},
      {Line{Span("abcde中"), Span("f")}, 100, false, "abcde "},  // the buffer's edge
  };
  for (const auto& c : cases) {
    Buffer buf(Rect{0, 0, 6, 1});
    if (c.marked) {
      buf.set_line_marked(0, 0, c.line, c.room);
    } else {
      buf.set_line(0, 0, c.line, c.room);
    }
    EXPECT_EQ(buf.row_text(0), c.want) << c.room;
  }
}

TEST(Buffer, WritingOverHalfAWideCharacterBlanksTheOtherHalf) {
  struct Case {
    std::uint16_t x;
    const char* text;
    const char* want;
  } cases[] = {
      {0, "a", "a 文"},   // over the first half
      {1, "b", " b文"},   // over the second half
      {1, "字", " 字 "},  // a wide one straddling two wide ones
  };
  for (const auto& c : cases) {
    Buffer buf(Rect{0, 0, 4, 1});
    buf.set_string(0, 0, "中文", Style{}, 4);
    buf.set_string(c.x, 0, c.text, Style{}, 4);
    EXPECT_EQ(buf.row_text(0), c.want) << c.text << " at " << c.x;
    for (std::uint16_t x = 0; x < 4; ++x) {
      // Every continuation cell follows a wide character.
      if (buf.at(x, 0).is_continuation()) {
        ASSERT_GT(x, 0);
        EXPECT_EQ(buf.at(x - 1, 0).width, 2);
      }
    }
  }
}

TEST(Buffer, StylesArePatchedNotReplaced) {
  Buffer buf(Rect{0, 0, 4, 1});
  buf.set_style(Rect{0, 0, 4, 1}, fg(Color::Gray));
  buf.set_string(0, 0, "ab", fg(Color::Green), 4);
  buf.set_style(Rect{1, 0, 2, 1}, Style{}.with_bg(Color::Blue).with_bold());
  EXPECT_EQ(buf.at(0, 0).style, fg(Color::Green));
  EXPECT_EQ(buf.at(1, 0).style, fg_bg(Color::Green, Color::Blue).with_bold());
  EXPECT_EQ(buf.at(2, 0).style, fg_bg(Color::Gray, Color::Blue).with_bold());
  EXPECT_EQ(buf.at(3, 0).style, fg(Color::Gray));
}

TEST(Buffer, ClearBlanksTheAreaAndTheOuterHalvesOfCutWideCharacters) {
  Buffer buf(Rect{0, 0, 6, 1});
  buf.set_string(0, 0, "中文字", fg(Color::Red), 6);
  buf.clear(Rect{1, 0, 2, 1});
  EXPECT_EQ(buf.row_text(0), "    字");
  EXPECT_EQ(buf.at(0, 0).style, fg(Color::Red));  // the outer half keeps its style
  EXPECT_EQ(buf.at(1, 0), Cell{});
  EXPECT_EQ(buf.at(3, 0).symbol, " ");
}

TEST(Buffer, WorksWithAnAreaAwayFromTheOrigin) {
  Buffer buf(Rect{3, 2, 4, 2});
  buf.set_string(3, 3, "xyz", Style{}, 10);
  EXPECT_EQ(buf.row_text(3), "xyz ");
  EXPECT_EQ(buf.at(5, 3).symbol, "z");
  EXPECT_EQ(buf.set_string(0, 0, "out", Style{}, 10), 0);
}

TEST(GraphemeReader, KeepsAtMostFourMarksPerCell) {
  std::string text = "e";
  for (int i = 0; i < 10; ++i) text += "\u0301";
  text += "x";
  Buffer buf(Rect{0, 0, 3, 1});
  buf.set_string(0, 0, text, Style{}, 3);
  EXPECT_EQ(buf.at(0, 0).symbol, "e\u0301\u0301\u0301\u0301");
  EXPECT_EQ(buf.at(1, 0).symbol, "x");
}

// Whatever bytes a broker sends, the buffer stays consistent: only printable, valid UTF-8 in the
// cells, wide characters whole, and nothing past the edge.
TEST(Buffer, ArbitraryBytesKeepTheCellsConsistent) {
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  // Fragments that exercise every path: controls, C1, wide, marks, broken sequences, format chars.
  const char* fragments[] = {"a",    "\x1b",   "\n", "\x7f", "\xc2\x9b", "中", "\u0301", "\xe2\x82",
                             "\xff", "\u200b", "é",  "😀",    "\xf0\x9f", " ",  "\t",     "Z"};
  for (int round = 0; round < 500; ++round) {
    std::string text;
    const int len = static_cast<int>(next() % 40);
    for (int i = 0; i < len; ++i) {
      if (next() % 4 == 0) {
        text.push_back(static_cast<char>(next() & 0xFF));
      } else {
        text += fragments[next() % std::size(fragments)];
      }
    }
    Buffer buf(Rect{0, 0, 9, 2});
    const auto x = static_cast<std::uint16_t>(next() % 9);
    const auto used = buf.set_string(x, 0, text, Style{}, static_cast<std::uint16_t>(next() % 12));
    buf.set_string(static_cast<std::uint16_t>(next() % 9), 0, text, Style{}, 9);
    ASSERT_LE(x + used, 9) << text;
    for (std::uint16_t cx = 0; cx < 9; ++cx) {
      const Cell& c = buf.at(cx, 0);
      if (c.is_continuation()) {
        ASSERT_GT(cx, 0) << text;
        ASSERT_EQ(buf.at(cx - 1, 0).width, 2) << text;
        continue;
      }
      ASSERT_FALSE(c.symbol.empty()) << text;
      if (c.width == 2) {
        ASSERT_LT(cx + 1, 9) << text;
        ASSERT_TRUE(buf.at(cx + 1, 0).is_continuation()) << text;
      }
      // The cell's text reads back as exactly one grapheme of the cell's width.
      GraphemeReader reader(c.symbol.view());
      Grapheme g;
      ASSERT_TRUE(reader.next(g)) << text;
      EXPECT_EQ(g.text, c.symbol.view()) << text;
      EXPECT_EQ(g.width, c.width) << text;
      EXPECT_FALSE(reader.next(g)) << text;
    }
    EXPECT_EQ(text_width(buf.row_text(0)), 9u) << text;
  }
}

}  // namespace
}  // namespace kv::ui
