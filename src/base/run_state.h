// The program-wide run state: every variable that more than one module uses.
// All start at zero except those given a start value in run_state.cpp.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int kMaxFileNames = 16;    // slots of lpFileName
constexpr int kImageSlots = 4;       // slots of lpImage
constexpr uint32_t kBlockBufLen = 2048;
constexpr uint32_t kBankSize = 0x10000;  // one 64 KB bank of flash

// Operations (bOperation).
constexpr uint8_t kOpRead = 1;      // R, SR and C
constexpr uint8_t kOpWrite = 2;     // W
constexpr uint8_t kOpIceWrite = 3;  // SW
constexpr uint8_t kOpListPorts = 4; // --ports
constexpr uint8_t kOpVerify = 5;    // V
constexpr uint8_t kOpListParts = 6; // --parts
constexpr uint8_t kOpHistory = 7;   // --history
constexpr uint8_t kOpInspect = 8;   // --inspect

// Drive selection (command line). wIdeBase is the channel's command block
// (task file), kNoChannel for a port number that no channel of this PC has;
// wIdeControl its control block's alternate status / device control port
// (wIdeBase + 0x206 on a legacy channel, the control BAR + 2 on a native
// one).
constexpr uint16_t kNoChannel = 0;
extern uint16_t wIdeBase;
extern uint16_t wIdeControl;
// The port number as the command line gave it (1 to 4 the legacy channels,
// 5 and up the native-mode PCI channels), for the messages that tell the
// user what to run next.
extern uint16_t wPortNum;
extern uint8_t bDriveSel;
extern uint8_t bOperation;

// Option flags (command line).
extern uint8_t fCheck;
extern uint8_t fCheckOnly;
extern uint8_t fHexFile;
extern uint8_t fMultiBank;
extern uint8_t fMultiFile;
extern uint8_t fAutoWrite;
extern uint8_t fStSerial;
extern uint8_t fSkipOpc;
extern uint8_t fShowTime;
// /F: a W writes an image that the checks against the drive refuse.
extern uint8_t fForceImage;
// P: a W that ends after its plan and its checks, writing nothing.
extern uint8_t fPlanOnly;

constexpr uint32_t kDefaultOpcStart = 0x1F000;  // start value of dwOpcStart
constexpr uint32_t kMaxOpcLen = 0x8000;         // the longest OPC area /O accepts
extern uint32_t dwOpcStart;
extern uint32_t dwOpcLen;
extern uint32_t dwStartAddr;

// The program's own command line as typed (a backend's options taken off),
// for the list of backups: the command of each write.
extern int iArgCount;
extern char** lpArgs;

extern uint8_t bFileCount;
extern const char* lpFileName[kMaxFileNames];
// The flash that one bank per listed file spans from dwStartAddr.
inline uint32_t FileBanksLen() { return bFileCount * kBankSize; }

// The identified chip (identification).
extern uint8_t bFlashIdx;
extern uint16_t wMethod;
extern uint32_t dwBlockLen;
extern uint8_t fAltAddr;

// The flash bus's data latch.
extern uint8_t bData;

// Blocks and sums.
extern uint8_t BlockBuf[kBlockBufLen];
extern uint16_t wBlockSum;
extern uint16_t wTotalSum;
extern uint32_t dwRetryCount;
// Pages that the page write wrote again because the PC paused their load.
extern uint32_t dwPausedPageRewrites;
// Pages that it wrote again because they did not read back as written
// (their poll ran out, or the whole-chip check found them wrong).
extern uint32_t dwReadBackPageRewrites;
// Where the last failed step of a write stopped: the byte that did not
// program (the page or block, for the methods that program it whole), the
// block whose erase the bus failed, the first byte the read-back found
// different. The write's restarts tell it.
extern uint32_t dwFailAddr;

// The image window, which the loader reads a file into bank by bank.
extern uint8_t* lpImage[kImageSlots];
extern uint32_t dwImageLen;
extern uint32_t dwInFileSize;
extern uint32_t dwInFileOffset;

// Open files: empty (nullptr) or an open file.
extern FILE* fpIn;
// The name of the file open in fpIn, for the loader's notes.
extern const char* lpInFileName;
extern FILE* fpOut;

extern uint8_t bHexSum;

// Timing report (calendar seconds).
extern uint32_t tStart;
extern uint32_t tEnd;
extern uint32_t tNow;

// Set while the write operation runs with interrupts disabled, so that the
// run's end can enable them again.
extern uint8_t fInterruptsOff;

// Empties the file handles and the image slots; the run's end closes the
// files and releases the buffers that are left.
void InitFileState();
