/*
 * Checks a port's settings in their three forms: the PortRecord integers, the 28 bytes they encode
 * to, and the text subtree under a port node. AddPortSubtree turns a record into four groups in
 * fixed order, and ReadPortSubtree reads them back by position into a record the caller has
 * already filled. Codes outside the label tables are shown as fallbacks, so only records inside
 * them are expected to survive the round trip. The last test covers the strict number parsing in
 * StrToInt.
 */
#include "store/port_tree.h"

#include <gtest/gtest.h>

#include "store/labels.h"

namespace qor::store {
namespace {

// The texts of a port's subtree in order: camera, table, four parameters, overlay ("-" for none).
std::vector<std::string> Texts(const TreeNode& port) {
  std::vector<std::string> out;
  for (std::size_t g = 0; g < port.child_count(); ++g) {
    const TreeNode* group = port.child(g);
    // An empty group still takes a place in the list, so a missing overlay shows as a seventh
    // entry "-" instead of a shorter list.
    if (group->child_count() == 0) out.push_back("-");
    for (std::size_t v = 0; v < group->child_count(); ++v) out.push_back(group->child(v)->text());
  }
  return out;
}

TEST(PortRecord, EncodesSevenLittleEndianIntegers) {
  const PortRecord r{2, 3, 4800, 7, 1, 2, -5};
  // Each field takes four bytes, low byte first: 4800 is 0x12C0, so C0 12 00 00, and -5 is
  // 0xFFFFFFFB in two's complement, so FB FF FF FF.
  const PortRecord::Bytes expected = {2, 0, 0, 0, 3, 0, 0, 0, 0xC0, 0x12, 0, 0, 7, 0, 0, 0,
                                      1, 0, 0, 0, 2, 0, 0, 0, 0xFB, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(r.Encode(), expected);
  EXPECT_EQ(PortRecord::Decode(expected), r);
}

TEST(PortTree, AddPortSubtreeShowsTheRecordWithItsFallbacks) {
  struct Case {
    PortRecord record;
    std::vector<std::string> texts;
  };
  // The camera is stored from zero and shown one higher, so 2 shows as "3" and INT32_MAX wraps to
  // "-2147483648". The table number is shown as stored.
  const Case cases[] = {
      {{0, 1, 9600, 8, 0, 0, 0}, {"1", "1", "9600", "8", "нет", "1", "нет"}},
      {{2, 3, 4800, 7, 0, 1, 0}, {"3", "3", "4800", "7", "нет", "1.5", "нет"}},
      {{9, 2, 19200, 8, 1, 2, 1}, {"10", "2", "19200", "8", "нечет.", "2", "левый-верхний"}},
      {{0, 1, 1200, 8, 2, 0, 2}, {"1", "1", "1200", "8", "чет.", "1", "левый-нижний"}},
      {{0, 1, 2400, 8, 0, 0, 3}, {"1", "1", "2400", "8", "нет", "1", "правый-верхний"}},
      {{0, 1, 9600, 8, 0, 0, 4}, {"1", "1", "9600", "8", "нет", "1", "правый-нижний"}},
      // outside the label tables: parity 7 shows even, stop bits 5 one and a half, baud 300 as 9600;
      // data bits and table are shown whatever they are; overlay 9 or -1 shows no value node
      {{0, 0, 300, 5, 7, 5, 9}, {"1", "0", "9600", "5", "чет.", "1.5", "-"}},
      {{0, -4, 0, -1, -1, -1, -1}, {"1", "-4", "9600", "-1", "чет.", "1.5", "-"}},
      {{INT32_MAX, 1, 9600, 8, 0, 0, 0}, {"-2147483648", "1", "9600", "8", "нет", "1", "нет"}},
  };
  for (const auto& c : cases) {
    PortTree tree;
    TreeNode* port = tree.AddPort("COM1");
    AddPortSubtree(*port, c.record);
    // Stops the test here if a group is missing, because the lines below index all four.
    ASSERT_EQ(port->child_count(), 4u);
    EXPECT_EQ(port->child(0)->text(), kCameraGroup);
    EXPECT_EQ(port->child(1)->text(), kTableGroup);
    EXPECT_EQ(port->child(2)->text(), kParamsGroup);
    EXPECT_EQ(port->child(3)->text(), kOverlayGroup);
    EXPECT_EQ(Texts(*port), c.texts);
  }
}

TEST(PortTree, ARecordInsideTheLabelTablesComesBackUnchanged) {
  for (std::int32_t baud : kBaudRates) {
    for (std::int32_t parity = 0; parity < 3; ++parity) {
      for (std::int32_t stop = 0; stop < 3; ++stop) {
        for (std::int32_t corner = 0; corner < 5; ++corner) {
          const PortRecord r{4, 2, baud, 7, parity, stop, corner};
          PortTree tree;
          AddPortSubtree(*tree.AddPort("COM1"), r);
          // No field of the records written above is -9, so a field that ReadPortSubtree failed to
          // set would show up in the comparison.
          PortRecord back{-9, -9, -9, -9, -9, -9, -9};
          ReadPortSubtree(*tree.port(0), back);
          ASSERT_EQ(back, r);
        }
      }
    }
  }
}

TEST(PortTree, ReadPortSubtreeKeepsWhatTheSubtreeDoesNotSupply) {
  // Differs from the built subtree in every field, so each field of a result tells whether it was
  // read or kept.
  const PortRecord before{7, 5, 1200, 7, 1, 2, 3};
  struct Case {
    const char* what;
    std::function<void(TreeNode&)> edit;  // applied to a subtree built from {0, 1, 9600, 8, 0, 0, 0}
    PortRecord expected;
  };
  const auto value = [](TreeNode& port, int group, int index) { return port.child(group)->child(index); };
  // Camera is the exception to keeping: text "0" gives 0 - 1 = -1, and empty text also gives -1,
  // not the earlier 7. A table text "x" keeps the earlier 5. Parity and stop bits must match a
  // label exactly, so "Нет" leaves parity at 1.
  const Case cases[] = {
      {"no subtree: not connected, nothing else set", [](TreeNode& p) { p.DeleteChildren(); },
       {-1, 5, 1200, 7, 1, 2, 3}},
      {"camera \"0\" is stored as not connected", [&](TreeNode& p) { value(p, 0, 0)->set_text("0"); },
       {-1, 1, 9600, 8, 0, 0, 0}},
      {"camera empty", [&](TreeNode& p) { value(p, 0, 0)->set_text(""); }, {-1, 1, 9600, 8, 0, 0, 0}},
      {"camera \"4\"", [&](TreeNode& p) { value(p, 0, 0)->set_text("4"); }, {3, 1, 9600, 8, 0, 0, 0}},
      {"table not a number", [&](TreeNode& p) { value(p, 1, 0)->set_text("x"); }, {0, 5, 9600, 8, 0, 0, 0}},
      {"any baud number is taken", [&](TreeNode& p) { value(p, 2, 0)->set_text("300"); },
       {0, 1, 300, 8, 0, 0, 0}},
      {"data bits with a blank", [&](TreeNode& p) { value(p, 2, 1)->set_text(" 5"); }, {0, 1, 9600, 7, 0, 0, 0}},
      {"parity in another case", [&](TreeNode& p) { value(p, 2, 2)->set_text("Нет"); },
       {0, 1, 9600, 8, 1, 0, 0}},
      {"stop bits unknown", [&](TreeNode& p) { value(p, 2, 3)->set_text("1,5"); }, {0, 1, 9600, 8, 0, 2, 0}},
      {"no overlay value", [&](TreeNode& p) { p.child(3)->DeleteChildren(); }, {0, 1, 9600, 8, 0, 0, 3}},
      {"groups are taken by position, not text", [&](TreeNode& p) { p.child(0)->set_text("Таблица"); },
       {0, 1, 9600, 8, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PortTree tree;
    TreeNode* port = tree.AddPort("COM1");
    AddPortSubtree(*port, {0, 1, 9600, 8, 0, 0, 0});
    c.edit(*port);
    // ReadPortSubtree changes the record in place, so each case needs a fresh copy.
    PortRecord r = before;
    ReadPortSubtree(*port, r);
    EXPECT_EQ(r, c.expected);
  }
  // A port with only its camera group keeps every other field.
  PortTree tree;
  TreeNode* port = tree.AddPort("COM1");
  port->AddChild("Камера")->AddChild("2");
  PortRecord r = before;
  ReadPortSubtree(*port, r);
  EXPECT_EQ(r, (PortRecord{1, 5, 1200, 7, 1, 2, 3}));
}

TEST(PortTree, NewPortDefaultsShowFirstCamera) {
  for (const auto& [first, camera_text] : {std::pair{0, "0"}, std::pair{5, "5"}, std::pair{-3, "-3"}}) {
    PortTree tree;
    TreeNode* port = tree.AddPort("COM2");
    // The text is the stored camera plus one, so a first camera of 5 must come out as 4 to show
    // "5".
    AddPortSubtree(*port, NewPortDefaults({first, first + 3}));
    EXPECT_EQ(Texts(*port), (std::vector<std::string>{camera_text, "1", "9600", "8", "нет", "1", "нет"}));
  }
}

TEST(Labels, StrToIntTakesPlainDecimalOnly) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> value;
  };
  // Both ends of the 32-bit range convert, while 2147483648, one past the top, gives no value
  // instead of wrapping. Signs and leading zeros are accepted, blanks on either side are not.
  const Case cases[] = {
      {"0", 0},           {"42", 42},    {"-7", -7},       {"+7", 7},           {"007", 7},
      {"2147483647", INT32_MAX},         {"-2147483648", INT32_MIN},           {"2147483648", std::nullopt},
      {"", std::nullopt}, {"-", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"0x10", std::nullopt},
      {"$10", std::nullopt}, {"1.5", std::nullopt}, {"нет", std::nullopt}, {"--1", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrToInt(c.text), c.value);
  }
}

}  // namespace
}  // namespace qor::store
