// Line files: text files read and written line by line through a buffer of one block.
//
// Output goes to a new file that replaces the target's name only when it is closed, so an
// existing target keeps its bytes until then and a run that ends early leaves it as it was.
//
// Input: a line ends at CR LF, a lone CR or a lone LF; byte 26 ends the data; a line yields
// at most 255 bytes and the rest of it is skipped. Output: each line is its bytes and CR LF;
// bytes reach the disk only when a block fills and at closing, so what is on disk is always a
// prefix of what was stored.
//
// No operation stops the run: each leaves 0 or the failure's code in the I/O status, which
// the caller takes at once with TakeIoStatus.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "linefile/line_string.h"
#include "platform/platform.h"

inline constexpr std::uint32_t BufferSize = 32760;
inline constexpr std::uint32_t OpenModeReadWriteDenyNone = 0x42;

// Gives a block buffer back: most are taken once, when the process starts.
struct ReleaseBuffer {
  void operator()(unsigned char* buffer) const;
};

struct LineFile {
  platform::Handle handle = -1;          // -1 while not open
  platform::Session* session = nullptr;  // that handle belongs to, from the opening on
  LineString name;
  std::vector<platform::Attribute>
      attributes;  // read at opening for input, written back at closing
  std::uint32_t openMode = 0;
  std::uint32_t currentBlock = 0;     // the block the buffer holds
  std::uint32_t lastBlock = 0;        // length div bufferSize
  std::uint32_t position = 0;         // of the next byte, within the current block
  std::uint32_t lastBlockLength = 0;  // length mod bufferSize
  bool modified = false;              // the buffer holds bytes not yet on disk
  bool output = false;                // opened by OpenForOutput
  std::unique_ptr<unsigned char[], ReleaseBuffer> buffer;  // while open
  std::uint32_t bufferSize = BufferSize;
  bool endMark = false;  // byte 26 was met
};

void OpenForInput(platform::Session& session, LineFile& f, const LineString& name);
// Creates a new file that replaces name at closing; name[0, typedLength) is the directory as
// the user typed it (see platform::CreateOutput).
void OpenForOutput(platform::Session& session, LineFile& f, const LineString& name,
                   std::size_t typedLength);
// Whether no further line can be read; never moves the read position.
bool AtEnd(LineFile& f);
// The current line's first 255 bytes; moves to the start of the next line.
LineString ReadLine(LineFile& f);
// Stores text and CR LF.
void WriteLine(LineFile& f, const LineString& text);
// Writes out what the buffer still holds and closes; an output file then replaces its target.
// A file that is not open gives 6.
void CloseLineFile(LineFile& f);
// Lets go of a file after a failed run, writing nothing: an output file is removed and its
// target stays as it was; an input is closed without writing its attributes back.
void AbandonLineFile(LineFile& f);
// The status of the last operation, as a 16-bit code; resets it to 0.
std::uint16_t TakeIoStatus();

// Copies lines from in to out, each with its trailing blanks removed, for as long as nothing
// but copying is needed: the line lies in in's current block with its CR LF or LF line end and
// the byte after it (not a 26), holds at most 255 bytes, is stored without filling out's block,
// and differs from anchor. Leaves both files exactly as ReadLine and WriteLine line by line
// would, with no platform call; returns the number of lines copied.
std::uint32_t CopyPlainLines(LineFile& in, LineFile& out, const LineString& anchor);

// The block size given to files named from now on: BufferSize unless a test shrinks it to
// cross block borders often.
void SetBufferSizeForTesting(std::uint32_t size);
