// Line files over the in-memory platform: what a line is, when bytes reach the disk, and how
// every failure shows in the I/O status.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "linefile/line_file.h"
#include "support/memory_platform.h"

namespace {

using Lines = std::vector<std::string>;

const std::string CRLF = "\r\n";
const std::string EOF26 = "\x1A";

// Each test starts with an empty in-memory disk, a status of 0 and the normal block size, because
// all three live outside the fixture and would otherwise carry over from the test before.
class LineFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memory::Reset();
    // Taking the status also resets it, so a code left by an earlier test cannot show up in the
    // first check of this one.
    TakeIoStatus();
    SetBufferSizeForTesting(BufferSize);
  }
  void TearDown() override {
    SetBufferSizeForTesting(BufferSize);
    // The hook set by one test reads a model that is a local of that test, so it must be gone
    // before another test writes.
    memory::OnWrite(nullptr);
  }
};

// Every line that repeated AtEnd / ReadLine delivers; the status must stay 0 throughout.
Lines ReadAllLines(const std::string& bytes) {
  memory::AddFile("in", bytes);
  LineFile f;
  OpenForInput(memory::TestSession(), f, "in");
  EXPECT_EQ(TakeIoStatus(), 0);
  Lines lines;
  while (!AtEnd(f)) {
    lines.push_back(std::string(ReadLine(f).View()));
    EXPECT_EQ(TakeIoStatus(), 0);
    // Each delivered line uses up at least one byte of the input, so more lines than bytes means
    // that the reader stands still; without this stop the loop would never end.
    if (lines.size() > bytes.size() + 1) {
      ADD_FAILURE() << "the reader does not move on";
      break;
    }
  }
  EXPECT_TRUE(AtEnd(f)) << "AtEnd must stay true once reached";
  return lines;
}

// The bytes of a whole input file and the texts that reading it to its end must deliver.
struct LineCase {
  const char* name;
  std::string bytes;
  Lines lines;
};

// The place of a 26 decides what it does. After 254 bytes it still falls inside the text, cuts it
// there, and the next line E follows. After 255 bytes the text is already full, the 26 ends the
// data, and E is never delivered. The case with a zero byte gives its lengths, 7 and 5, since a
// plain literal would stop at the zero; its literal is split so that the b is not read as a
// further hex digit of \x0c.
std::vector<LineCase> LineCases() {
  const std::string x255(255, 'X');
  return {
      {"CR LF ends", "A\r\nB\r\n", {"A", "B"}},
      {"LF ends", "A\nB\n", {"A", "B"}},
      {"no final line end", "A\nB", {"A", "B"}},
      {"lone CR then CR LF", "A\rB\r\n", {"A", "B"}},
      {"LF CR is two line ends", "A\n\rB", {"A", "", "B"}},
      {"CR CR is two line ends", "A\r\rB", {"A", "", "B"}},
      {"LF LF is two line ends", "A\n\nB", {"A", "", "B"}},
      {"26 after a line end ends the data", "A\r\n" + EOF26 + "B\r\n", {"A"}},
      {"26 inside a line cuts it", "AB" + EOF26 + "CD\r\nE\r\n", {"AB", "E"}},
      {"26 first is a line of its own", EOF26 + "A\r\nB\r\n", {EOF26, "B"}},
      {"empty file", "", {}},
      {"one empty line", "\r\n", {""}},
      {"long line cut at 255", std::string(300, 'X') + "\r\nY\r\n", {x255, "Y"}},
      {"26 right after 255 bytes", x255 + EOF26 + "Q\r\nE\r\n", {x255}},
      {"26 right after 254 bytes",
       std::string(254, 'X') + EOF26 + "Q\r\nE\r\n",
       {std::string(254, 'X'), "E"}},
      {"tab, zero and form feed are text",
       std::string("a\t\0\x0c"
                   "b\r\n",
                   7),
       {std::string("a\t\0\x0c"
                    "b",
                    5)}},
      {"bytes above 127 are text", "\xe4\xff\x80\r\n", {"\xe4\xff\x80"}},
      {"lone CR at the very end", "A\r", {"A"}},
      {"255 bytes exactly then LF", x255 + "\nZ", {x255, "Z"}},
  };
}

// The same cases again with tiny blocks, so that every block border is crossed.
TEST_F(LineFileTest, LinesAtEveryBlockSize) {
  // With a block size of 1 each byte is a block of its own, so CR and LF, or a text and its 26,
  // always lie in different blocks.
  for (std::uint32_t size : {BufferSize, 1u, 2u, 3u, 7u, 256u}) {
    for (const LineCase& c : LineCases()) {
      memory::Reset();
      SetBufferSizeForTesting(size);
      EXPECT_EQ(ReadAllLines(c.bytes), c.lines) << c.name << ", block size " << size;
    }
  }
}

// A file of whole blocks: lines of 39 bytes and CR LF, the last one without its line end.
std::string WholeBlocks(std::size_t blocks, Lines& lines) {
  std::string bytes;
  while (bytes.size() < blocks * BufferSize) {
    // The letter changes from line to line, so a line lost, doubled or swapped with its neighbour
    // shows in the comparison.
    std::string line(39, static_cast<char>('a' + lines.size() % 26));
    std::size_t room = blocks * BufferSize - bytes.size();
    // The last line takes just the bytes that are left. Two blocks are 65520 bytes; 1598 lines of
    // 41 bytes fill 65518 of them, so the last line is 2 bytes long.
    if (room <= line.size() + 2) line.resize(room);
    lines.push_back(line);
    bytes += line;
    // Once the size is reached nothing more is added, which is what leaves the last line without
    // its line end.
    if (bytes.size() < blocks * BufferSize) bytes += CRLF;
  }
  return bytes;
}

TEST_F(LineFileTest, LengthAnExactMultipleOfTheBlockWithoutFinalLineEnd) {
  Lines expected;
  std::string bytes = WholeBlocks(2, expected);
  // These two checks are on the input, not on the reader: they make sure that the data ends
  // exactly at a block border and without a line end.
  ASSERT_EQ(bytes.size(), 2 * BufferSize);
  ASSERT_NE(bytes.back(), '\n');
  EXPECT_EQ(ReadAllLines(bytes), expected);
}

// Lines of up to 100 bytes with CR LF, exactly size bytes in all (size of at least 2).
std::string Filler(std::size_t size, Lines& lines) {
  std::string bytes;
  while (bytes.size() < size) {
    std::size_t room = size - bytes.size();
    std::size_t length = std::min<std::size_t>(100, room - 2);
    // With 103 bytes left, a line of 100 and its CR LF would leave 1 byte. A length of 99 leaves 2
    // instead, which the next round turns into an empty line. So room is never 1, and room - 2
    // above cannot wrap around.
    if (room - length - 2 == 1) length--;  // a single byte could not be a line
    std::string line(length, 'f');
    lines.push_back(line);
    bytes += line + CRLF;
  }
  return bytes;
}

TEST_F(LineFileTest, LinesAcrossBlockBorders) {
  // The filler length puts the interesting part at a chosen distance from the border. With
  // BufferSize - 3 bytes before it, "abcdef" has abc in the first block and def in the second;
  // with BufferSize - 100, the long line has 100 bytes in the first block and its cut falls 155
  // bytes into the second.
  struct Case {
    const char* name;
    std::size_t before;  // bytes of whole lines before the interesting part
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"a line that crosses the border is one line",
       BufferSize - 3,
       "abcdef\r\nz",
       {"abcdef", "z"}},
      {"CR last in a block, LF first in the next", BufferSize - 3, "ab\r\nz", {"ab", "z"}},
      {"line end at the border, then an empty line", BufferSize - 3, "a\r\n\r\nz", {"a", "", "z"}},
      {"255-byte cut at the border",
       BufferSize - 100,
       std::string(300, 'w') + "\r\nend",
       {std::string(255, 'w'), "end"}},
      {"26 first in the next block", BufferSize - 2, "ab" + EOF26 + "cd\r\ne", {"ab", "e"}},
  };
  for (const Case& c : cases) {
    memory::Reset();
    Lines expected;
    // Filler appends its own lines to expected, so the lines of the case must be added after this
    // call to stand in file order.
    std::string bytes = Filler(c.before, expected) + c.bytes;
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(ReadAllLines(bytes), expected) << c.name;
  }
  Lines ignored;
  // Checks the arithmetic of the CR case: BufferSize - 3 bytes of filler and "ab" put the CR at
  // the last index of the first block and the LF at the start of the next.
  EXPECT_EQ((Filler(BufferSize - 3, ignored) + "ab\r\n")[BufferSize - 1], '\r');
}

// Both AtEnd and ReadLine may need the next block, yet each block must be read once only and in
// order. Three full blocks and the 6 bytes of "tail" and its line end make four reads, the last
// one at 3 * BufferSize.
TEST_F(LineFileTest, InputReadsOneBlockPerPlatformRead) {
  Lines lines;
  memory::AddFile("in", WholeBlocks(3, lines) + "tail\r\n");
  LineFile f;
  OpenForInput(memory::TestSession(), f, "in");
  while (!AtEnd(f)) ReadLine(f);
  std::vector<std::uint64_t> offsets;
  for (const memory::Call& call : memory::Calls()) {
    if (call.name == "ReadAt") offsets.push_back(call.offset);
  }
  EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, BufferSize, 2 * BufferSize, 3 * BufferSize}));
}

// --- Output ------------------------------------------------------------------------------------

std::size_t CountCalls(const char* name) {
  std::size_t n = 0;
  // The comparison adds 1 for a call of that name and 0 for another; the list counted is the one
  // recorded since the last Reset.
  for (const memory::Call& call : memory::Calls()) n += call.name == name;
  return n;
}

TEST_F(LineFileTest, SmallFileReachesTheDiskInOneWriteAtClosing) {
  LineFile f;
  OpenForOutput(memory::TestSession(), f, "out", 0);
  ASSERT_EQ(TakeIoStatus(), 0);
  for (const char* line : {"abc", "", "x y"}) {
    WriteLine(f, line);
    ASSERT_EQ(TakeIoStatus(), 0);
  }
  // The output grows in a new file beside the target. The three lines are 12 bytes, far less than
  // a block, so even that file is still empty here.
  EXPECT_EQ(*memory::NewFileBytes("out"), "");
  EXPECT_EQ(memory::FileBytes("out"), nullptr) << "the target appears only at closing";
  EXPECT_EQ(CountCalls("WriteAt"), 0u);
  CloseLineFile(f);
  EXPECT_EQ(TakeIoStatus(), 0);
  EXPECT_EQ(*memory::FileBytes("out"), "abc\r\n\r\nx y\r\n");
  EXPECT_EQ(CountCalls("WriteAt"), 1u);
  // The first close gave the file up, so the second finds nothing open and reports 6, the same
  // status as for a file that was never opened.
  CloseLineFile(f);
  EXPECT_EQ(TakeIoStatus(), 6) << "closing twice";
}

// What must be on disk after each line: everything stored through the last piece (the text,
// or the line end) that filled its block; a piece fills it when it reaches the block's end.
struct DiskModel {
  std::uint64_t blockSize;
  std::string stored;
  std::size_t onDisk = 0;
  void Store(const std::string& piece) {
    // The position is taken before the piece is added, as it is the place in the current block
    // where the piece starts.
    std::uint64_t position = stored.size() % blockSize;
    stored += piece;
    // A piece that fills the block goes to disk whole, also the part past the border. With blocks
    // of 5, "abcd" stays in memory (0 + 4 < 5); its CR LF then gives 4 + 2 >= 5, and all 6 bytes
    // are on disk. The next piece starts at position 6 % 5 = 1.
    if (position + piece.size() >= blockSize) onDisk = stored.size();
  }
  // The text and the line end are two pieces, and that changes the result. With blocks of 5, the
  // text "abcde" is on disk at once while its CR LF waits in memory; as one piece, all 7 bytes
  // would be on disk.
  void Line(const std::string& text) {
    if (!text.empty()) Store(text);
    Store(CRLF);
  }
};

// The write hook takes no arguments, so it finds the model of the running test through this
// pointer.
const DiskModel* watchedModel = nullptr;

// Runs at the platform's writes, in the middle of WriteLine or CloseLineFile, and so also sees the
// states between two writes of one line. The disk may lag behind the model but must never hold
// other bytes or a gap.
void CheckDiskIsPrefixOfStored() {
  const std::string& disk = *memory::NewFileBytes("out");
  ASSERT_LE(disk.size(), watchedModel->stored.size());
  ASSERT_EQ(disk, watchedModel->stored.substr(0, disk.size())) << "disk is not a prefix";
}

TEST_F(LineFileTest, BytesReachTheDiskOnlyWhenABlockFills) {
  for (std::uint32_t size : {BufferSize, 1u, 2u, 3u, 5u, 64u, 257u, 300u}) {
    memory::Reset();
    SetBufferSizeForTesting(size);
    DiskModel model{size, {}};
    watchedModel = &model;
    memory::OnWrite(CheckDiskIsPrefixOfStored);
    LineFile f;
    OpenForOutput(memory::TestSession(), f, "out", 0);
    // The loop runs past three blocks of the normal size whatever the block size under test, so
    // that the largest size also fills several times.
    for (int i = 0; model.stored.size() < 3 * BufferSize + 17; ++i) {
      // As 37 and 256 share no factor, 256 rounds in a row give every length from 0 to 255 once,
      // the empty line and the longest one included.
      std::string text(static_cast<std::size_t>((i * 37) % 256), static_cast<char>('A' + i % 26));
      // The model must get the line before WriteLine does: the hook runs inside WriteLine and
      // would otherwise find bytes on disk that the model does not hold yet.
      model.Line(text);
      WriteLine(f, LineString(text));
      ASSERT_EQ(TakeIoStatus(), 0);
      // An exact size after each line catches a block written too late as well as one written too
      // early.
      ASSERT_EQ(memory::NewFileBytes("out")->size(), model.onDisk)
          << "after line " << i << ", block size " << size;
    }
    CloseLineFile(f);
    EXPECT_EQ(TakeIoStatus(), 0);
    EXPECT_EQ(*memory::FileBytes("out"), model.stored) << "block size " << size;
  }
}

TEST_F(LineFileTest, StoreThatExactlyReachesTheBlockEndIsWrittenAtOnce) {
  LineFile f;
  OpenForOutput(memory::TestSession(), f, "out", 0);
  std::string line(98, 'l');
  for (int i = 0; i < 327; ++i) WriteLine(f, LineString(line));  // 32700 bytes
  WriteLine(f, LineString(std::string(58, 'm')));                // its CR LF ends exactly at 32760
  EXPECT_EQ(TakeIoStatus(), 0);
  // The full block is on disk already, before another line or the closing could push it out.
  EXPECT_EQ(memory::NewFileBytes("out")->size(), BufferSize);
  WriteLine(f, "n");
  CloseLineFile(f);
  EXPECT_EQ(memory::FileBytes("out")->size(), BufferSize + 3);
}

// An existing target keeps its bytes until the new file replaces it at closing; abandoned,
// the new file goes and the target stays.
TEST_F(LineFileTest, ExistingTargetIsReplacedAtClosingOnly) {
  for (bool close : {false, true}) {
    memory::Reset();
    memory::AddFile("out", "old contents\r\n");
    LineFile f;
    OpenForOutput(memory::TestSession(), f, "out", 0);
    EXPECT_EQ(TakeIoStatus(), 0);
    WriteLine(f, "new");
    EXPECT_EQ(*memory::FileBytes("out"), "old contents\r\n");
    if (close) {
      CloseLineFile(f);
      EXPECT_EQ(TakeIoStatus(), 0);
    } else {
      AbandonLineFile(f);
    }
    EXPECT_EQ(*memory::FileBytes("out"), close ? "new\r\n" : "old contents\r\n");
    // Closing must turn the new file into the target and abandoning must remove it, so in both
    // rounds "out" is the only path left.
    EXPECT_EQ(memory::FilePaths(), std::vector<std::string>{"out"}) << "no new file is left";
    EXPECT_EQ(f.handle, -1);
  }
}

TEST_F(LineFileTest, AttributesOfAnInputGoBackAtClosing) {
  memory::AddFile("in", "a\r\n")->attributes = {{"user.note", "kept"}};
  LineFile f;
  OpenForInput(memory::TestSession(), f, "in");
  CloseLineFile(f);
  EXPECT_EQ(TakeIoStatus(), 0);
  EXPECT_EQ(CountCalls("WriteAttribute"), 1u);
  EXPECT_EQ(CountCalls("WriteAt"), 0u) << "closing an input writes no data";
}

// --- The status --------------------------------------------------------------------------------

TEST_F(LineFileTest, StatusIsTranslatedOnTheWayOut) {
  // The code that the platform call fails with, and the status that the caller then takes. Some
  // codes are translated and the rest come out as they are; 150 stands on both sides, as the
  // result for 19 and as a code that must pass unchanged.
  struct {
    int code;
    std::uint16_t taken;
  } cases[] = {{19, 150}, {21, 152}, {23, 154}, {25, 156}, {26, 157}, {27, 158}, {32, 5},
               {33, 5},   {110, 2},  {2, 2},    {5, 5},    {13, 13},  {28, 28},  {150, 150}};
  for (const auto& c : cases) {
    memory::Reset();
    // Calls are counted from 0 after Reset, so this fails the first platform call that the opening
    // makes.
    memory::FailCall(0, c.code);
    LineFile f;
    OpenForInput(memory::TestSession(), f, "in");
    EXPECT_EQ(TakeIoStatus(), c.taken) << "code " << c.code;
    EXPECT_EQ(TakeIoStatus(), 0) << "taking resets it";
  }
}

// The index of the n-th call named name (from 0), as the calls of a fault-free run show it.
std::size_t IndexOf(const char* name, int n = 0) {
  for (std::size_t i = 0; i < memory::Calls().size(); ++i) {
    // The name is compared first, so n goes down only at calls of that name: n = 1 passes over the
    // first match and returns the second.
    if (memory::Calls()[i].name == name && n-- == 0) return i;
  }
  ADD_FAILURE() << "no call " << name;
  return 0;
}

// Opens "in" (three blocks and a bit) and reads it to its end, with call `fail` failing.
struct ReadRun {
  std::uint16_t openStatus;
  std::uint16_t readStatus = 0;
  std::size_t lines = 0;
  std::string lastLine;
};

// The index fail counts the platform calls of the run, which starts from the same state each time,
// so an index found in a run without faults names the same call here. An index past the last call,
// such as 1000, gives a run without faults.
ReadRun ReadWithFault(std::size_t fail, bool shorten) {
  memory::Reset();
  Lines ignored;
  memory::AddFile("in", WholeBlocks(3, ignored) + "tail\r\n");
  if (shorten) {
    memory::ShortenCall(fail);
  } else {
    memory::FailCall(fail, EIO);
  }
  ReadRun run{};
  LineFile f;
  OpenForInput(memory::TestSession(), f, "in");
  run.openStatus = TakeIoStatus();
  // After a refused open there is nothing to read, and the run keeps its 0 lines.
  if (run.openStatus != 0) return run;
  while (!AtEnd(f)) {
    LineString line = ReadLine(f);
    // The status is taken after each line, so the first failure ends the loop and its line is not
    // counted.
    run.readStatus = TakeIoStatus();
    if (run.readStatus != 0) {
      run.lastLine = std::string(line.View());
      break;
    }
    run.lines++;
  }
  return run;
}

TEST_F(LineFileTest, InputFailuresShowInTheStatus) {
  Lines all;
  WholeBlocks(3, all);
  // The indexes below must all be looked up before the next run, because each run resets the
  // recorded calls.
  ReadWithFault(1000, false);  // a run without faults, to find the calls
  const std::size_t open = IndexOf("OpenExisting");
  const std::size_t length = IndexOf("Seek", 1);
  const std::size_t block0 = IndexOf("ReadAt", 0);
  // This is the third block, so the open and the lines before it succeed and the failure comes in
  // the middle of reading.
  const std::size_t block2 = IndexOf("ReadAt", 2);
  EXPECT_NE(ReadWithFault(open, false).openStatus, 0) << "open refused";
  EXPECT_NE(ReadWithFault(length, false).openStatus, 0) << "taking the length";
  EXPECT_NE(ReadWithFault(block0, false).openStatus, 0) << "loading block 0";
  EXPECT_EQ(ReadWithFault(block0, true).openStatus, EIO) << "short read of block 0";
  for (bool shorten : {false, true}) {
    ReadRun run = ReadWithFault(block2, shorten);
    EXPECT_EQ(run.openStatus, 0);
    EXPECT_EQ(run.readStatus, EIO) << (shorten ? "short read" : "failed read");
    EXPECT_EQ(run.lastLine, "") << "a failed line read gives an empty text";
    EXPECT_LT(run.lines, all.size());
  }
  // The data of the three blocks ends without a line end, so "tail" lengthens its last line and
  // the count stays that of all.
  EXPECT_EQ(ReadWithFault(1000, false).lines, all.size()) << "the tail joins the last line";
}

TEST_F(LineFileTest, MissingFileOrDirectoryIsRefused) {
  memory::AddDirectory("dir");
  LineFile f;
  for (const char* name : {"missing", "dir", "nodir/file"}) {
    OpenForInput(memory::TestSession(), f, name);
    EXPECT_NE(TakeIoStatus(), 0) << name;
    // A refused open must leave the file closed, also when f is used again for the next name; a
    // close then reports 6.
    CloseLineFile(f);
    EXPECT_EQ(TakeIoStatus(), 6) << name << " is not open";
  }
  OpenForOutput(memory::TestSession(), f, "nodir/file", 0);
  EXPECT_NE(TakeIoStatus(), 0);
  EXPECT_EQ(memory::FileBytes("nodir/file"), nullptr);
}

// Writes 200 lines of 255 bytes (over one block) with call `fail` failing; the status of each
// operation in order, and what is on disk then.
struct WriteRun {
  // The first status is that of the opening, then comes one for each line written, and last that
  // of the closing if the run got so far. As a run stops at its first failure, the count tells
  // which operation failed.
  std::vector<std::uint16_t> statuses;
  std::string disk;
};

WriteRun WriteWithFault(std::size_t fail, bool shorten) {
  memory::Reset();
  if (shorten) {
    memory::ShortenCall(fail);
  } else {
    memory::FailCall(fail, ENOSPC);
  }
  WriteRun run;
  LineFile f;
  OpenForOutput(memory::TestSession(), f, "out", 0);
  run.statuses.push_back(TakeIoStatus());
  for (int i = 0; i < 200 && run.statuses.back() == 0; ++i) {
    WriteLine(f, LineString(std::string(255, static_cast<char>('a' + i % 26))));
    run.statuses.push_back(TakeIoStatus());
  }
  if (run.statuses.back() == 0) {
    CloseLineFile(f);
    run.statuses.push_back(TakeIoStatus());
  }
  // Before the commit the bytes are in the new file, after it in the target; if there is neither,
  // disk stays empty.
  if (const std::string* disk = memory::NewFileBytes("out")) run.disk = *disk;
  if (const std::string* disk = memory::FileBytes("out")) run.disk = *disk;
  return run;
}

TEST_F(LineFileTest, OutputFailuresShowInTheStatus) {
  WriteWithFault(1000, false);
  const std::size_t flushBuffer = IndexOf("WriteAt", 0);  // the stored block
  const std::size_t flushPiece = IndexOf("WriteAt", 1);   // the piece that filled it
  const std::size_t lastBlock = IndexOf("WriteAt", 2);    // at closing
  const std::size_t close = IndexOf("CommitOutput");
  for (bool shorten : {false, true}) {
    WriteRun run = WriteWithFault(flushBuffer, shorten);
    EXPECT_NE(run.statuses.back(), 0);
    EXPECT_EQ(run.statuses.size(), 1 + 128u) << "the line that fills the first block fails";
    EXPECT_LT(run.disk.size(), BufferSize);
  }
  WriteRun piece = WriteWithFault(flushPiece, false);
  EXPECT_NE(piece.statuses.back(), 0);
  EXPECT_EQ(piece.disk.size(), 127u * 257) << "the block before the piece is on disk";
  WriteRun last = WriteWithFault(lastBlock, false);
  EXPECT_EQ(last.statuses.size(), 1 + 200u + 1) << "closing fails";
  EXPECT_NE(last.statuses.back(), 0);
  WriteRun closing = WriteWithFault(close, false);
  EXPECT_NE(closing.statuses.back(), 0);
  EXPECT_EQ(closing.disk.size(), 0u) << "a failed commit leaves no target";
}

TEST_F(LineFileTest, FailedCloseLeavesTheFileOpen) {
  LineFile f;
  OpenForOutput(memory::TestSession(), f, "out", 0);
  WriteLine(f, "abc");
  // The number of calls so far is the index of the next one. WriteLine made no write for these few
  // bytes, so the next call is the one in CloseLineFile.
  memory::FailCall(memory::Calls().size(), EIO);  // the write of the last block
  CloseLineFile(f);
  EXPECT_EQ(TakeIoStatus(), EIO);
  // The fault hit one call only, so this close can write the block that was kept and finish.
  CloseLineFile(f);
  EXPECT_EQ(TakeIoStatus(), 0) << "still open, so it can be closed";
}

// A failed close of the handle itself lets the file go: the system has released the handle,
// and closing it again could close another file.
TEST_F(LineFileTest, FailedCloseOfAnInputReleasesIt) {
  memory::AddFile("in", "a\r\n");
  LineFile f;
  OpenForInput(memory::TestSession(), f, "in");
  ASSERT_EQ(TakeIoStatus(), 0);
  memory::FailCall(memory::Calls().size(), EIO);  // no attribute to write back: Close
  CloseLineFile(f);
  EXPECT_EQ(TakeIoStatus(), EIO);
  const std::size_t calls = CountCalls("Close");
  // Neither call may reach the platform's Close again: the file counts as closed after the
  // failure, and the count below must not have grown.
  AbandonLineFile(f);
  CloseLineFile(f);
  EXPECT_EQ(TakeIoStatus(), 6);
  EXPECT_EQ(CountCalls("Close"), calls) << "the handle is not closed twice";
}

}  // namespace

// --- Copying runs of lines ---------------------------------------------------------------------

// What the copy loop of a file section leaves: the target's bytes, the lines read, the calls.
struct CopyRun {
  std::string target;
  std::size_t linesRead = 0;
  bool anchorFound = false;
  std::vector<std::string> calls;
};

// Copies "in" to "out" up to the line equal to anchor, line by line or, with bulk, taking
// every run that CopyPlainLines can take first.
CopyRun CopyUntilAnchor(const std::string& bytes, const LineString& anchor, bool bulk) {
  memory::Reset();
  memory::AddFile("in", bytes);
  CopyRun run;
  LineFile in;
  LineFile out;
  OpenForInput(memory::TestSession(), in, "in");
  OpenForOutput(memory::TestSession(), out, "out", 0);
  while (true) {
    // Takes as many lines as it can from the current place, maybe none. What it leaves, such as
    // the anchor or a line that needs more care, goes through the single-line steps below, so the
    // loop moves on either way.
    if (bulk) run.linesRead += CopyPlainLines(in, out, anchor);
    // This must come after the bulk copy, which may have taken the last lines of the input.
    if (AtEnd(in)) break;
    LineString line = ReadLine(in);
    EXPECT_EQ(TakeIoStatus(), 0);
    // The blanks go before the comparison, so "anchor  " also ends the copy, and lines reach the
    // target without them, as in the bulk copy.
    RemoveTrailingBlanks(line);
    // The anchor is counted as read, though it is never written to the target.
    run.linesRead++;
    if (line == anchor) {
      run.anchorFound = true;
      break;
    }
    WriteLine(out, line);
    EXPECT_EQ(TakeIoStatus(), 0);
  }
  CloseLineFile(out);
  EXPECT_EQ(TakeIoStatus(), 0);
  run.target = *memory::FileBytes("out");
  // The calls are copied out here because the next run's Reset starts a new list. Name, offset and
  // size together show when each block was read or written.
  for (const memory::Call& call : memory::Calls()) {
    run.calls.push_back(call.name + " " + std::to_string(call.offset) + " " +
                        std::to_string(call.size));
  }
  return run;
}

// Both ways of copying must agree on the target, the count of lines, the anchor and the platform
// calls in their order, so the bulk copy may save work in memory but not change what reaches the
// disk or when.
TEST_F(LineFileTest, CopyingRunsOfLinesEqualsCopyingLineByLine) {
  const std::string pieces[] = {"plain text",
                                "trailing  ",
                                " indented",
                                "",
                                "\t",
                                "anchor",
                                "anchor  ",
                                std::string(255, 'm'),
                                std::string(256, 'n'),
                                std::string(254, 'o') + " "};
  const std::string ends[] = {"\r\n", "\r\n", "\r\n", "\n", "\r", "\n\r", EOF26};
  std::uint32_t seed = 12345;
  // The fixed seed gives the same inputs on every run, so a failing round can be repeated. The
  // upper 16 bits are used because the low bits of such a generator repeat after few steps.
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (std::uint32_t size : {BufferSize, 300u, 64u, 7u}) {
    SetBufferSizeForTesting(size);
    for (int round = 0; round < 60; ++round) {
      std::string bytes;
      std::size_t lines = 20 + next(3000);
      for (std::size_t i = 0; i < lines; ++i) {
        // Nine in ten pieces come from the first four, which are ordinary lines, and the rest from
        // all ten. The two anchor pieces thus make up about one line in fifty.
        bytes += pieces[next(100) < 90 ? next(4) : next(10)];
        // Almost all ends are CR LF, so that long runs form for the bulk copy; about one in a
        // hundred is drawn from all seven and may be a bare LF, a lone CR or a 26.
        bytes += ends[next(1000) < 990 ? next(3) : next(7)];
      }
      // In every third round the copy can stop at an anchor; in the others no line matches and it
      // goes on to the end of the data.
      LineString anchor(round % 3 == 0 ? "anchor" : "absent");
      CopyRun single = CopyUntilAnchor(bytes, anchor, false);
      CopyRun bulk = CopyUntilAnchor(bytes, anchor, true);
      ASSERT_EQ(bulk.target, single.target) << "block size " << size << ", round " << round;
      ASSERT_EQ(bulk.linesRead, single.linesRead) << "block size " << size << ", round " << round;
      ASSERT_EQ(bulk.anchorFound, single.anchorFound);
      ASSERT_EQ(bulk.calls, single.calls) << "block size " << size << ", round " << round;
    }
  }
}
