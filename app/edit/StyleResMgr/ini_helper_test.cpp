// The INI helper on real files: the worked example byte for byte, the lookup rules, the bounds,
// refused names and values, and writes that fail without touching the file.
#include "ini_helper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "style_res_test_util.h"

namespace {

using style_test::ReadFile;
using style_test::TempDir;
using style_test::WriteFile;

// Returns the found flag and the text in one string, "1:v" or "0:DEF", so a single comparison
// checks both. A default that came back with the found flag set, or an empty value taken for an
// absent key, shows up as a different string.
std::string Read(const std::string &path, const char *section, const char *key, const char *def = "DEF") {
  char buf[64];
  // The buffer starts full of 'x' so that a reader which forgot the terminating zero would leave
  // visible rubbish behind the value.
  std::memset(buf, 'x', sizeof(buf));
  const int found = read_profile_string(section, key, buf, sizeof(buf), def, path.c_str());
  return (found ? "1:" : "0:") + std::string(buf);
}

TEST(IniHelper, WorkedExampleIsByteExactOnDisk) {
  TempDir dir;
  const std::string path = dir / "preset.txt";
  // No file exists yet. The write takes a missing file as an empty text, so the new section starts
  // at byte 0 with no empty line before it.
  ASSERT_EQ(write_profile_string("Blush", "Enable", "0", path.c_str()), 1);
  EXPECT_EQ(ReadFile(path), "[Blush]\nEnable=0\n");
  // A missing key becomes the first line of its section, which is why nIntensity lands above the
  // older Enable.
  ASSERT_EQ(write_profile_int("Blush", "nIntensity", 50, path.c_str()), 1);
  EXPECT_EQ(ReadFile(path), "[Blush]\nnIntensity=50\nEnable=0\n");
  // Smile is a new section: it goes to the end of the text, after one empty line.
  ASSERT_EQ(write_profile_text("Smile", "Enable", "1", path.c_str()), 1);
  EXPECT_EQ(ReadFile(path), "[Blush]\nnIntensity=50\nEnable=0\n\n[Smile]\nEnable=1\n");
  // Replacing values in place keeps everything else.
  ASSERT_EQ(write_profile_string("Blush", "Enable", "1", path.c_str()), 1);
  // An empty value keeps the key and its "=", so a later read finds the key with empty text and
  // does not fall back to the default.
  ASSERT_EQ(write_profile_string("Smile", "Enable", "", path.c_str()), 1);
  EXPECT_EQ(ReadFile(path), "[Blush]\nnIntensity=50\nEnable=1\n\n[Smile]\nEnable=\n");
}

// One file text, one lookup in it, and the answer in the form that Read builds.
struct LookupCase {
  const char *name;
  const char *text;
  const char *section;
  const char *key;
  const char *expected;  // "1:value" or "0:DEF"
};

TEST(IniHelper, LookupRules) {
  // The expectations fix which entry wins when several could. With [A] x=1, [B] k=2, [A] k=3, the
  // key k of A gives 3: the later [A] is searched and B's key is not borrowed. With k=1 and k=2 in
  // one section, the first line wins.
  const LookupCase cases[] = {
      {"plain", "[A]\nk=v\n", "A", "k", "1:v"},
      {"empty value", "[A]\nk=\n", "A", "k", "1:"},
      {"spaces are part of key and value", "[A]\nKey = 1\n", "A", "Key ", "1: 1"},
      {"key without its space is absent", "[A]\nKey = 1\n", "A", "Key", "0:DEF"},
      {"carriage return ends the value", "[A]\r\nk=v\r\nz=1\r\n", "A", "k", "1:v"},
      {"value holds further =", "[A]\nk=a=b\n", "A", "k", "1:a=b"},
      {"second section of the same name", "[A]\nx=1\n[B]\nk=2\n[A]\nk=3\n", "A", "k", "1:3"},
      {"first of two equal keys", "[A]\nk=1\nk=2\n", "A", "k", "1:1"},
      {"comment line", "[A]\n;k=1\n", "A", "k", "0:DEF"},
      {"comment line asked for with its ';'", "[A]\n;k=1\n", "A", ";k", "0:DEF"},
      {"line beginning with =", "[A]\n=k=1\n", "A", "k", "0:DEF"},
      {"line without =", "[A]\nk\n", "A", "k", "0:DEF"},
      {"key of another section", "[A]\nx=1\n[B]\nk=2\n", "A", "k", "0:DEF"},
      {"[ not at a line start starts nothing", "x=[A]\nk=1\n", "A", "k", "0:DEF"},
      {"text after ] is ignored", "[A] note\nk=1\n", "A", "k", "1:1"},
      {"whole section name only", "[AB]\nk=1\n", "A", "k", "0:DEF"},
      {"longer section name is not a prefix match", "[A]\nk=1\n", "AB", "k", "0:DEF"},
      {"whole key only: Color10 before Color1", "[P]\nColor10=#000010\nColor1=#000001\n", "P", "Color1",
       "1:#000001"},
      {"requested key longer than the line's", "[P]\nColor1=#000001\n", "P", "Color10", "0:DEF"},
      {"no line end at the end", "[A]\nk=last", "A", "k", "1:last"},
      {"blank lines after the header", "[A]\n\n\n  \nk=1\n", "A", "k", "1:1"},
      {"section without ]", "[A", "A", "k", "0:DEF"},
  };
  TempDir dir;
  // One path serves every case. This works because each read loads the file again, so nothing of
  // the previous case can be left in memory.
  for (const LookupCase &c : cases) {
    const std::string path = dir / "f.ini";
    WriteFile(path, c.text);
    EXPECT_EQ(Read(path, c.section, c.key), c.expected) << c.name;
  }
  // A missing file gives the same answer as a missing key.
  EXPECT_EQ(Read(dir / "missing.ini", "A", "k"), "0:DEF");
  char untouched[4] = {'a', 'b', 'c', 0};
  // With a null default and no value there is nothing to copy, so the caller's earlier bytes must
  // survive the call.
  EXPECT_EQ(read_profile_string("A", "k", untouched, sizeof(untouched), nullptr, (dir / "missing.ini").c_str()), 0);
  EXPECT_STREQ(untouched, "abc") << "no default leaves the buffer";
}

TEST(IniHelper, PositionRecordOfOneLookup) {
  // The offsets count from 0: "[S]" and its line end fill 0 to 3, two spaces follow at 4 and 5,
  // "k1=ab" runs from 6 to 10, the carriage return and line feed are 11 and 12, and "key" begins
  // at 13.
  const char text[] = "[S]\n  k1=ab\r\nkey=xyz";
  IniPosition pos;
  ASSERT_EQ(parse_file("S", "key", text, &pos), 1);
  // Name at 1, body after the blank run at 6, key 13..15, value 17..20.
  EXPECT_EQ(pos.section_start, 1);
  EXPECT_EQ(pos.body_start, 6);
  EXPECT_EQ(pos.key_start, 13);
  // key_end is the last byte of the key, while value_end is one past the value. The value is
  // therefore value_end - value_start = 3 bytes long, and here value_end equals the text length
  // because no line end follows.
  EXPECT_EQ(pos.key_end, 15);
  EXPECT_EQ(pos.value_start, 17);
  EXPECT_EQ(pos.value_end, 20);
  ASSERT_EQ(parse_file("S", "nope", text, &pos), 0);
  // After a miss the record still tells which part was missing: a known section keeps its start
  // although the key is -1, and an unknown section gives -1 for both.
  EXPECT_EQ(pos.section_start, 1);
  EXPECT_EQ(pos.key_start, -1);
  ASSERT_EQ(parse_file("T", "key", text, &pos), 0);
  EXPECT_EQ(pos.section_start, -1);
  // A null section and an empty key count as "not found", not as a crash or a match.
  EXPECT_EQ(parse_file(nullptr, "key", text, &pos), 0);
  EXPECT_EQ(parse_file("S", "", text, &pos), 0);
}

TEST(IniHelper, TypedReaders) {
  TempDir dir;
  const std::string path = dir / "t.ini";
  // Key a has leading spaces, a sign and trailing letters, d and e lie beyond 32 bits, and f is
  // present but empty.
  WriteFile(path, "[N]\na=  -12abc\nb=abc\nc=+7\nd=99999999999\ne=-99999999999\nf=\ng=12345678901234567890123456789012345\n");
  const struct {
    const char *key;
    int expected;
  } ints[] = {{"a", -12}, {"b", 0}, {"c", 7}, {"d", 2147483647}, {"e", -2147483647 - 1}, {"f", 0}, {"missing", 42}};
  // The default 42 is due just for the absent key. A present key without digits, such as b or f,
  // gives 0. For a, the spaces are skipped, the sign is taken and reading stops at "abc", which
  // gives -12.
  for (const auto &c : ints) EXPECT_EQ(read_profile_int("N", c.key, 42, path.c_str()), c.expected) << c.key;
  // The 32-byte buffer cuts the value before it is read as a number.
  EXPECT_EQ(read_profile_int("N", "g", 0, path.c_str()), 2147483647);

  // Four bytes hold three characters and the terminator, so both the value "  -12abc" and the
  // default "defaults" are cut to three.
  char text[4];
  EXPECT_EQ(read_profile_text("N", "b", "zz", text, sizeof(text), path.c_str()), 1);
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(read_profile_text("N", "a", "zz", text, sizeof(text), path.c_str()), 1);
  EXPECT_STREQ(text, "  -") << "cut to size - 1";
  // An empty value is still a found one, so the default "zz" must not replace it.
  EXPECT_EQ(read_profile_text("N", "f", "zz", text, sizeof(text), path.c_str()), 1);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(read_profile_text("N", "missing", "defaults", text, sizeof(text), path.c_str()), 0);
  EXPECT_STREQ(text, "def");

  // The document takes its text when constructed, so the helper's writes further down do not reach
  // it.
  const CIniDocument doc(path.c_str());
  char none[1] = {'x'};
  // With size 0 there is no room even for the terminator: nothing is written and the result is 0
  // although the key exists. With size 1 the key counts as found and just the terminator is
  // stored.
  EXPECT_EQ(doc.ReadText("N", "b", "zz", none, 0), 0) << "no room";
  EXPECT_EQ(none[0], 'x');
  EXPECT_EQ(doc.ReadText("N", "b", "zz", none, 1), 1);
  EXPECT_EQ(none[0], 0);

  CIniHelper helper(path.c_str());
  helper.SetSection("N");
  EXPECT_EQ(helper.ReadInt("c", 0), 7);
  EXPECT_EQ(helper.ReadString("b", "-"), "abc");
  EXPECT_EQ(helper.ReadString("zz", "-"), "-");
  // Section M is not in the file, so the first write appends it and the second adds to it. The
  // reads that follow see both values because they go back to the file.
  helper.SetSection("M");
  EXPECT_EQ(helper.WriteInt("n", -5), 1);
  EXPECT_EQ(helper.WriteString("s", "x y"), 1);
  EXPECT_EQ(helper.ReadInt("n", 0), -5);
  EXPECT_EQ(helper.ReadString("s", ""), "x y");
}

TEST(IniHelper, WritesIntoExistingText) {
  struct Case {
    const char *name;
    const char *before;
    const char *section, *key, *value;
    const char *after;
  } cases[] = {
      {"new key goes first in its section", "[A]\nx=1\ny=2\n\n[B]\nz=3\n", "B", "k", "v",
       "[A]\nx=1\ny=2\n\n[B]\nk=v\nz=3\n"},
      {"last key without a final line end", "[A]\nx=1\nk=old", "A", "k", "new", "[A]\nx=1\nk=new"},
      {"carriage returns stay", "[A]\r\nk=old\r\n", "A", "k", "n", "[A]\r\nk=n\r\n"},
      {"header at the end of the text gets a line end", "[A]", "A", "k", "v", "[A]\nk=v\n"},
      {"text after ] on the header line", "[A] note\nx=1\n", "A", "k", "v", "[A] \nk=v\nnote\nx=1\n"},
      {"empty section before another", "[A]\n[B]\nx=1\n", "A", "k", "v", "[A]\nk=v\n[B]\nx=1\n"},
      {"section appended after one empty line", "[A]\nx=1\n", "B", "k", "v", "[A]\nx=1\n\n[B]\nk=v\n"},
      {"new key goes into the last section of the name", "[A]\nx=1\n[B]\ny=2\n[A]\nz=3\n", "A", "k", "v",
       "[A]\nx=1\n[B]\ny=2\n[A]\nk=v\nz=3\n"},
      {"Color1 written beside Color10", "[P]\nColor10=a\n", "P", "Color1", "b", "[P]\nColor1=b\nColor10=a\n"},
  };
  TempDir dir;
  // Each case compares the whole file, so a change to a neighbouring key, an empty line or a
  // carriage return fails it as surely as a wrong value.
  for (const Case &c : cases) {
    const std::string path = dir / "w.ini";
    WriteFile(path, c.before);
    EXPECT_EQ(write_profile_string(c.section, c.key, c.value, path.c_str()), 1) << c.name;
    EXPECT_EQ(ReadFile(path), c.after) << c.name;
  }
}

TEST(IniHelper, NamesAndValuesThatWouldAddKeysOrSectionsAreRefused) {
  TempDir dir;
  const std::string path = dir / "n.ini";
  const std::string before = "[appcustom]\ncustomname=old\n";
  struct Case {
    const char *section, *key, *value;
  } cases[] = {
      {"appcustom", "customname", "x\n[ParamType]\nType=2"},
      {"appcustom", "customname", "x\rType=2"},
      {"appcustom", "a=b", "1"},
      {"appcustom", "a\nb", "1"},
      {"appcustom", "[ParamType]", "1"},
      {"appcustom", ";c", "1"},
      {"app]custom", "k", "1"},
      {"app\ncustom", "k", "1"},
      {"", "k", "1"},
      {"appcustom", "", "1"},
  };
  for (const Case &c : cases) {
    // The file is put back before each attempt, so a write that wrongly got through cannot hide or
    // cause the failure of a later case.
    WriteFile(path, before);
    EXPECT_EQ(write_profile_string(c.section, c.key, c.value, path.c_str()), 0) << c.key << " " << c.value;
    EXPECT_EQ(ReadFile(path), before);
  }
  // Zero and 0xFF bytes in values.
  WriteFile(path, before);
  CIniDocument doc(path.c_str());
  // The explicit length 3 matters: built from a plain C string, the view would end at the zero
  // byte and hold just "a", which is a valid value.
  EXPECT_FALSE(doc.WriteString("appcustom", "customname", std::string_view("a\0b", 3)));
  // Loading stops at 0xFF, so a stored value with that byte would cut off everything behind it on
  // the next read.
  EXPECT_FALSE(doc.WriteString("appcustom", "customname", "a\xFF"));
  // The document goes on accepting edits in memory after a refusal, but the refusal sticks: this
  // valid write does not make the commit possible again.
  EXPECT_TRUE(doc.WriteString("appcustom", "other", "fine [x] = y"));
  EXPECT_FALSE(doc.Commit()) << "a refused write stops the commit";
  EXPECT_EQ(ReadFile(path), before);
  // "[" and "=" inside a value on one line are plain data.
  EXPECT_EQ(write_profile_string("appcustom", "customname", "[Smile] a=b", path.c_str()), 1);
  EXPECT_EQ(Read(path, "appcustom", "customname"), "1:[Smile] a=b");
  // Had "[Smile]" inside the value been taken for a header, the rest of the line would read as key
  // " a" with value "b". Its absence shows that a bracket in the middle of a line opens no
  // section.
  EXPECT_EQ(Read(path, "Smile", " a"), "0:DEF");
}

TEST(IniHelper, SizeBound) {
  TempDir dir;
  const std::string path = dir / "big.ini";
  // 16,383 bytes: loads, and its last byte is the text's last byte.
  std::string text = "[A]\nk=";
  // The prefix is 6 bytes, so 16,383 - 6 - 1 = 16,376 letters go in, and the 'Z' brings the text
  // to 16,383.
  text += std::string(MAX_INI_FILE_SIZE - 1 - text.size() - 1, 'v');
  text += 'Z';
  ASSERT_EQ(text.size(), MAX_INI_FILE_SIZE - 1);
  WriteFile(path, text);
  std::vector<char> buf(MAX_INI_FILE_SIZE);
  int length = -1;
  ASSERT_EQ(load_ini_file(path.c_str(), buf.data(), &length), 1);
  EXPECT_EQ(length, int(MAX_INI_FILE_SIZE - 1));
  // The last byte sits at index 16,382 and the terminator takes index 16,383, which fills the
  // buffer exactly.
  EXPECT_EQ(buf[MAX_INI_FILE_SIZE - 2], 'Z');
  EXPECT_EQ(buf[MAX_INI_FILE_SIZE - 1], 0);
  // A write that would grow it is refused and the file stays.
  EXPECT_EQ(write_profile_string("A", "n", "1", path.c_str()), 0);
  EXPECT_EQ(ReadFile(path), text);
  // A write whose text would be exactly 16,384 bytes is refused; one byte less is taken.
  {
    const std::string edge = dir / "edge.ini";
    std::string t = "[A]\nk=";
    t += std::string(MAX_INI_FILE_SIZE - 2 - t.size() - 1, 'v') + "\n";  // 16,382 bytes
    WriteFile(edge, t);
    // The new value has 16,377 bytes; with the 6-byte prefix and the line end the text would be
    // 16,384.
    EXPECT_EQ(write_profile_string("A", "k", std::string(MAX_INI_FILE_SIZE - 2 - 6 - 1 + 2, 'w').c_str(), edge.c_str()), 0);
    EXPECT_EQ(ReadFile(edge), t);
    // One letter fewer gives 6 + 16,376 + 1 = 16,383 bytes, the largest text a write accepts.
    EXPECT_EQ(write_profile_string("A", "k", std::string(MAX_INI_FILE_SIZE - 2 - 6 - 1 + 1, 'w').c_str(), edge.c_str()), 1);
    EXPECT_EQ(ReadFile(edge).size(), MAX_INI_FILE_SIZE - 1);
  }
  // Replacing with a shorter value still works.
  EXPECT_EQ(write_profile_string("A", "k", "short", path.c_str()), 1);
  EXPECT_EQ(ReadFile(path), "[A]\nk=short");
  // 16,384 bytes: not read, never rewritten.
  text += 'Y';
  WriteFile(path, text);
  EXPECT_EQ(load_ini_file(path.c_str(), buf.data(), &length), 0);
  // length still held 16,383 from the earlier load, so 0 shows that a failed load resets it.
  EXPECT_EQ(length, 0);
  EXPECT_EQ(Read(path, "A", "k"), "0:DEF");
  EXPECT_EQ(write_profile_string("A", "k", "x", path.c_str()), 0);
  EXPECT_EQ(ReadFile(path), text);
}

TEST(IniHelper, A0xFFByteEndsTheTextAndTheFileIsNotRewritten) {
  TempDir dir;
  const std::string path = dir / "ff.ini";
  // The eight bytes before 0xFF hold section A with its key; section B stands behind the byte and
  // cannot be reached by reads.
  const std::string text = std::string("[A]\nk=1\n\xFF[B]\nj=2\n");
  WriteFile(path, text);
  EXPECT_EQ(Read(path, "A", "k"), "1:1");
  EXPECT_EQ(Read(path, "B", "j"), "0:DEF");
  std::vector<char> buf(MAX_INI_FILE_SIZE);
  int length = 0;
  ASSERT_EQ(load_ini_file(path.c_str(), buf.data(), &length), 1);
  EXPECT_EQ(length, 8);
  // The key lies in the readable part, yet the write must fail: saving the loaded text would lose
  // section B.
  EXPECT_EQ(write_profile_string("A", "k", "2", path.c_str()), 0);
  EXPECT_EQ(ReadFile(path), text) << "the part after 0xFF is not dropped";
}

TEST(IniHelper, FailedWritesReachTheCallerAndLeaveTheFile) {
  TempDir dir;
  // A write does not create missing folders; the failure comes back as 0.
  EXPECT_EQ(write_profile_string("A", "k", "v", (dir / "no/such/folder/f.ini").c_str()), 0);
  EXPECT_EQ(write_profile_string("A", "k", "v", dir.path().c_str()), 0) << "a folder";
  EXPECT_EQ(Read(dir.path(), "A", "k"), "0:DEF");
  // A folder that cannot be written: the old file stays whole.
  if (geteuid() != 0) {
    const std::string sub = dir / "ro";
    const std::string path = sub + "/f.ini";
    WriteFile(path, "[A]\nk=old\n");
    // Mode 0500 lets the folder be entered and listed but not changed, so no file can be created
    // in it or renamed into it.
    chmod(sub.c_str(), 0500);
    EXPECT_EQ(write_profile_string("A", "k", "new", path.c_str()), 0);
    EXPECT_EQ(ReadFile(path), "[A]\nk=old\n");
    // Write permission comes back so that the folder's contents can be deleted afterwards.
    chmod(sub.c_str(), 0700);
  }
  // An unreadable existing file is not replaced by a one-key file.
  if (geteuid() != 0) {
    const std::string path = dir / "locked.ini";
    WriteFile(path, "[A]\nk=old\n[B]\nz=1\n");
    // Mode 0200 blocks reading alone. The folder still allows a replacement, so the refusal has to
    // come from the failed load, not from the file system.
    chmod(path.c_str(), 0200);
    EXPECT_EQ(write_profile_string("A", "k", "new", path.c_str()), 0);
    chmod(path.c_str(), 0600);
    EXPECT_EQ(ReadFile(path), "[A]\nk=old\n[B]\nz=1\n");
  }
}

TEST(IniHelper, DocumentGivesTheSameBytesAsKeyByKeyWrites) {
  TempDir dir;
  const std::string one = dir / "one.ini";
  const std::string many = dir / "many.ini";
  const char *keys[][3] = {{"ParamType", "Type", "1"}, {"Blush", "Enable", "1"},    {"Blush", "nIntensity", "40"},
                           {"Blush", "Color_0", "#ff0000"}, {"Smile", "Enable", "0"}, {"Blush", "nIntensity", "41"},
                           {"appcustom", "customname", "Rosé"}};
  CIniDocument doc(one.c_str());
  EXPECT_EQ(doc.status(), ini::LoadStatus::kMissing);
  // Both routes get the same edits in the same order, since order decides where keys land.
  // nIntensity is written twice, 40 and then 41, with section Smile added in between, so the
  // second write must replace a value in the middle of the text.
  for (auto &k : keys) {
    ASSERT_TRUE(doc.WriteString(k[0], k[1], k[2]));
    ASSERT_EQ(write_profile_string(k[0], k[1], k[2], many.c_str()), 1);
  }
  EXPECT_FALSE(style_test::Exists(one)) << "nothing on disk before the commit";
  ASSERT_TRUE(doc.Commit());
  EXPECT_EQ(ReadFile(one), ReadFile(many));
  // The document stays readable from memory after the commit.
  EXPECT_EQ(doc.ReadInt("Blush", "nIntensity", 0), 41);
  // A fresh document reads the committed file, which shows that the bytes of "é" came through
  // unchanged.
  const CIniDocument again(one.c_str());
  std::string value;
  ASSERT_TRUE(again.ReadString("appcustom", "customname", &value));
  EXPECT_EQ(value, "Rosé");
}

}  // namespace
