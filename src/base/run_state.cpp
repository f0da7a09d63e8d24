// The run state's variables with their start values, and the run's open
// files and image buffers, released at the run's end.

#include "base/run_state.h"

#include <cstdlib>

#include "base/chip_table.h"
#include "base/run_end.h"

uint16_t wIdeBase = 0;
uint16_t wIdeControl = 0;
uint16_t wPortNum = 0;
uint8_t bDriveSel = 0;
uint8_t bOperation = 0;

uint8_t fCheck = 0;
uint8_t fCheckOnly = 1;
uint8_t fHexFile = 0;
uint8_t fMultiBank = 0;
uint8_t fMultiFile = 0;
uint8_t fAutoWrite = 0;
uint8_t fStSerial = 0;
uint8_t fSkipOpc = 0;
uint8_t fShowTime = 0;
uint8_t fForceImage = 0;
uint8_t fPlanOnly = 0;

uint32_t dwOpcStart = kDefaultOpcStart;
uint32_t dwOpcLen = 0x80000;
uint32_t dwStartAddr = 0;

uint8_t bFileCount = 0;
const char* lpFileName[kMaxFileNames] = {};

// Starts on record 86, the last of the 87, so CurrentChip() has a valid index before
// identification.
uint8_t bFlashIdx = kUnknownFlashIdx;
uint16_t wMethod = kMethodPageWrite;
uint32_t dwBlockLen = 128;
uint8_t fAltAddr = 0;

uint8_t bData = 0;

uint8_t BlockBuf[kBlockBufLen] = {};
uint16_t wBlockSum = 0;
uint16_t wTotalSum = 0;
uint32_t dwRetryCount = 0;
uint32_t dwPausedPageRewrites = 0;
uint32_t dwReadBackPageRewrites = 0;
uint32_t dwFailAddr = 0;

uint8_t* lpImage[kImageSlots] = {};
uint32_t dwImageLen = 0;
uint32_t dwInFileSize = 0;
uint32_t dwInFileOffset = 0;

FILE* fpIn = nullptr;
const char* lpInFileName = nullptr;
FILE* fpOut = nullptr;
int iArgCount = 0;
char** lpArgs = nullptr;

uint8_t bHexSum = 0;

uint32_t tStart = 0;
uint32_t tEnd = 0;
uint32_t tNow = 0;

uint8_t fInterruptsOff = 0;

namespace {

void CloseFile(FILE*& fp) {
  if (fp == nullptr) return;
  std::fclose(fp);
  fp = nullptr;
}

// The run's end: the files still open closed, the image buffers released.
void ReleaseRunFiles() {
  CloseFile(fpIn);
  CloseFile(fpOut);
  for (uint8_t*& lpSlot : lpImage) {
    std::free(lpSlot);
    lpSlot = nullptr;
  }
}

}  // namespace

void InitFileState() {
  fpIn = nullptr;
  fpOut = nullptr;
  for (uint8_t*& slot : lpImage) slot = nullptr;
  SetEndStep(kEndRunFiles, ReleaseRunFiles);
}
