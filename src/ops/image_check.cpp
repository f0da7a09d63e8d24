// The image held against the drive: the drive's model and revision looked
// for in the old and new content, a new content of one repeated byte, the
// refusal unless forced; and the names like a drive's that a content carries.

#include "ops/image_check.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/console.h"
#include "base/run_state.h"
#include "drive/error_exit.h"
#include "ops/input_loader.h"
#include "ops/op_common.h"

namespace {

// The error of a refused image: the file does not match what it must be,
// as for a listed backup that changed since it was saved.
constexpr int16_t kErrImageRefused = kErrInputFormat;

// A model shorter than this, or of one character repeated, is too likely
// to stand in any firmware by chance to tell one drive's from another's.
constexpr size_t kMinModelLen = 4;
// How far from the model the drive's revision is looked for, before and
// after it.
constexpr uint32_t kRevisionReach = 0x100;
// A name ends where two blanks in a row stand: the padding of its field.
constexpr size_t kFieldGap = 2;
// What --inspect takes for a drive's model: this many characters at least.
constexpr size_t kMinListedModelLen = 10;
// The characters besides letters and digits that drives' models use.
constexpr const char* kModelSigns = " -_./";
constexpr size_t kNameTextLen = 64;

constexpr const char* kNoteNoModel = "the drive gave no model: the image could not be checked against the drive";
constexpr const char* kNoteShortModel =
    "the drive's model \"%s\" is too short to be looked for: the image could not be checked against the drive";
constexpr const char* kNoteModelNotInChip =
    "the chip does not carry the drive's model \"%s\": the image could not be checked against the drive";
constexpr const char* kNoteModelCarried = "%s carries the drive's model \"%s\" at 0x%05X";
constexpr const char* kNoteModelMissing =
    "%s does not carry the drive's model \"%s\", which the chip carries at 0x%05X: the image may be for "
    "another drive";
constexpr const char* kNoteOtherModel = "%s holds \"%s\" at 0x%05X instead";
constexpr const char* kNoteRevisionNotInChip = "the chip does not carry the drive's revision \"%s\" near its model";
constexpr const char* kNoteRevisionSame = "the drive runs %s; %s holds the same revision";
constexpr const char* kNoteRevisionNew = "the drive runs %s; %s holds %s";
constexpr const char* kNoteRevisionNone = "the drive runs %s; %s holds no revision at 0x%05X";
constexpr const char* kNoteOneByte =
    "the banks the files fill would hold nothing but 0x%02X: a blank or failed dump is no firmware";
constexpr const char* kNoteBackupUnchecked =
    "%s is a backup of this chip that the list of backups names: it is put back unchecked";
constexpr const char* kNoteForced = "/F: written although the checks refuse it";
constexpr const char* kNoteRefused = "the write is refused before anything is erased (/F writes it anyway)";
// What the chip holds where no file fills a bank.
constexpr const char* kKeptContent = "the chip";

constexpr char kBlank = ' ';

bool IsLetter(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }
bool IsDigit(uint8_t b) { return b >= '0' && b <= '9'; }
// What a revision is made of, and what may not stand right beside it.
bool IsRevisionChar(uint8_t b) { return IsLetter(b) || IsDigit(b) || b == '.' || b == '-' || b == '_'; }

// The first place from dwFrom on where szText stands in the dwLen bytes,
// compared as bytes; false when none.
bool FindText(const uint8_t* pbBytes, uint32_t dwLen, const char* szText, uint32_t dwFrom, uint32_t& dwAt) {
  const size_t nText = std::strlen(szText);
  for (uint32_t a = dwFrom; nText <= dwLen && a <= dwLen - nText; ++a) {
    const void* pFound = std::memchr(pbBytes + a, szText[0], dwLen - nText - a + 1);
    if (pFound == nullptr) return false;
    a = static_cast<uint32_t>(static_cast<const uint8_t*>(pFound) - pbBytes);
    if (std::memcmp(pbBytes + a, szText, nText) == 0) {
      dwAt = a;
      return true;
    }
  }
  return false;
}

// The name of the file that fills the bank holding dwAddr, or the chip's
// own content where none does.
const char* HolderAt(const WRITE_PLAN& plan, uint32_t dwAddr) {
  const int iFile = FileAt(plan.input, dwAddr);
  return iFile == kNoFile ? kKeptContent : lpFileName[iFile];
}

// The printable text from dwAt on, at most nMax characters, up to the
// padding of its field, blanks trimmed.
void TextAt(const uint8_t* pbBytes, uint32_t dwLen, uint32_t dwAt, size_t nMax, char* szOut) {
  size_t n = 0;
  size_t nBlanks = 0;
  for (uint32_t a = dwAt; a < dwLen && n < nMax && IsPrintableAscii(pbBytes[a]); ++a) {
    nBlanks = pbBytes[a] == kBlank ? nBlanks + 1 : 0;
    if (nBlanks == kFieldGap) break;
    szOut[n++] = static_cast<char>(pbBytes[a]);
  }
  while (n > 0 && szOut[n - 1] == kBlank) --n;
  szOut[n] = '\0';
}

// A revision that stands alone at dwAt: no revision character right before
// or after it.
bool RevisionStandsAt(const uint8_t* pbBytes, uint32_t dwLen, uint32_t dwAt, size_t nLen) {
  if (dwAt > 0 && IsRevisionChar(pbBytes[dwAt - 1])) return false;
  return dwAt + nLen >= dwLen || !IsRevisionChar(pbBytes[dwAt + nLen]);
}

// The drive's revision nearest after the model's end within reach (then
// before it) in the old content.
bool FindRevision(const WRITE_PLAN& plan, const char* szRevision, uint32_t dwModelAt, uint32_t& dwAt) {
  const size_t nLen = std::strlen(szRevision);
  const uint32_t dwFrom = dwModelAt > kRevisionReach ? dwModelAt - kRevisionReach : 0;
  const auto dwTo = static_cast<uint32_t>(std::min<uint64_t>(plan.dwChipSize, uint64_t{dwModelAt} + kRevisionReach));
  uint32_t dwBest = 0;
  bool fFound = false;
  // The first one after the model's start, else the last one before it.
  for (uint32_t a = dwFrom; FindText(plan.pbOld, dwTo, szRevision, a, a); ++a) {
    if (!RevisionStandsAt(plan.pbOld, plan.dwChipSize, a, nLen)) continue;
    dwBest = a;
    fFound = true;
    if (a > dwModelAt) break;
  }
  dwAt = dwBest;
  return fFound;
}

// Says the revision the new content holds where the old one holds the
// drive's.
void ShowRevision(const WRITE_PLAN& plan, const DRIVE_IDENTITY& identity, uint32_t dwModelAt) {
  if (identity.szRevision[0] == '\0') return;
  uint32_t dwAt = 0;
  if (!FindRevision(plan, identity.szRevision, dwModelAt, dwAt)) {
    NotePrint(kNoteRevisionNotInChip, identity.szRevision);
    return;
  }
  char szNew[kDeviceRevisionLen + 1];
  TextAt(plan.pbNew, plan.dwChipSize, dwAt, kDeviceRevisionLen, szNew);
  char* pcBlank = std::strchr(szNew, kBlank);  // a revision is one word
  if (pcBlank != nullptr) *pcBlank = '\0';
  const char* szHolder = HolderAt(plan, dwAt);
  if (std::strcmp(szNew, identity.szRevision) == 0) {
    NotePrint(kNoteRevisionSame, identity.szRevision, szHolder);
  } else if (szNew[0] == '\0') {
    NotePrint(kNoteRevisionNone, identity.szRevision, szHolder, dwAt);
  } else {
    NotePrint(kNoteRevisionNew, identity.szRevision, szHolder, szNew);
  }
}

bool OneCharacter(const char* szText) {
  for (const char* p = szText; *p != '\0'; ++p) {
    if (*p != szText[0]) return false;
  }
  return true;
}

// True when the new content carries the drive's model outside the OPC area
// kept, its place in dwAt.
bool NewContentCarries(const WRITE_PLAN& plan, const char* szModel, uint32_t& dwAt) {
  const auto nLen = static_cast<uint32_t>(std::strlen(szModel));
  for (uint32_t a = 0; FindText(plan.pbNew, plan.dwChipSize, szModel, a, a); ++a) {
    if (InKeptOpcArea(a, a + nLen)) continue;
    dwAt = a;
    return true;
  }
  return false;
}

// The model check: false when the image would be refused.
bool CheckModel(const WRITE_PLAN& plan) {
  const DRIVE_IDENTITY* pIdentity = NamedDrive();
  if (pIdentity == nullptr || pIdentity->szModel[0] == '\0') {
    NotePrint("%s", kNoteNoModel);
    return true;
  }
  const char* szModel = pIdentity->szModel;
  if (std::strlen(szModel) < kMinModelLen || OneCharacter(szModel)) {
    NotePrint(kNoteShortModel, szModel);
    return true;
  }
  uint32_t dwOldAt = 0;
  if (!FindText(plan.pbOld, plan.dwChipSize, szModel, 0, dwOldAt)) {
    NotePrint(kNoteModelNotInChip, szModel);
    return true;
  }
  uint32_t dwNewAt = 0;
  const bool fCarried = NewContentCarries(plan, szModel, dwNewAt);
  if (fCarried) {
    NotePrint(kNoteModelCarried, HolderAt(plan, dwNewAt), szModel, dwNewAt);
  } else {
    NotePrint(kNoteModelMissing, HolderAt(plan, dwOldAt), szModel, dwOldAt);
    // What the files put where this drive's model stood (the OPC area kept
    // holds the old one).
    char szOther[kDeviceModelLen + 1];
    TextAt(plan.pbNew, plan.dwChipSize, dwOldAt, kDeviceModelLen, szOther);
    if (std::strlen(szOther) >= kMinModelLen && !InKeptOpcArea(dwOldAt, dwOldAt + 1)) {
      NotePrint(kNoteOtherModel, HolderAt(plan, dwOldAt), szOther, dwOldAt);
    }
  }
  ShowRevision(plan, *pIdentity, dwOldAt);
  return fCarried;
}

// The bytes the files give, the OPC area kept left out: false when they are
// one repeated byte.
bool CheckNotOneByte(const WRITE_PLAN& plan) {
  bool fAny = false;
  uint8_t bFirst = 0;
  for (uint32_t dwBank = 0; dwBank < plan.dwChipSize; dwBank += kBankSize) {
    if (!BankFilled(plan.input, dwBank)) continue;
    for (uint32_t a = dwBank; a < dwBank + kBankSize; ++a) {
      if (InKeptOpcArea(a, a + 1)) continue;
      if (fAny && plan.pbNew[a] != bFirst) return true;
      bFirst = plan.pbNew[a];
      fAny = true;
    }
  }
  if (!fAny) return true;
  NotePrint(kNoteOneByte, bFirst);
  return false;
}

// The one file is a backup that the list names, saved from this chip.
// Deliberate, docs/deliberate.md: "The list of backups".
bool ListedBackupOfThisChip(const WRITE_PLAN& plan) {
  return !plan.input.sListedChip.empty() && plan.input.sListedChip == PlanChipName(plan);
}

// A field of a printable run (the padding between fields left out) that
// looks like a drive's model: long enough, of letters, digits, blanks and
// the signs models use, with a blank inside, a letter and a digit.
bool LooksLikeModel(const char* szField) {
  const size_t nLen = std::strlen(szField);
  bool fLetter = false;
  bool fDigit = false;
  for (size_t i = 0; i < nLen; ++i) {
    const auto b = static_cast<uint8_t>(szField[i]);
    fLetter = fLetter || IsLetter(b);
    fDigit = fDigit || IsDigit(b);
    if (!IsLetter(b) && !IsDigit(b) && std::strchr(kModelSigns, szField[i]) == nullptr) return false;
  }
  return nLen >= kMinListedModelLen && fLetter && fDigit && std::strchr(szField, kBlank) != nullptr;
}

// A field that looks like a revision: revision characters, a digit among them.
bool LooksLikeRevision(const char* szField) {
  bool fDigit = false;
  for (const char* p = szField; *p != '\0'; ++p) {
    if (!IsRevisionChar(static_cast<uint8_t>(*p))) return false;
    fDigit = fDigit || IsDigit(static_cast<uint8_t>(*p));
  }
  return fDigit;
}

// The address of the next field from dwAt on inside a printable run (the
// blanks of the padding skipped), or dwLen.
uint32_t NextField(const uint8_t* pbBytes, uint32_t dwLen, uint32_t dwAt) {
  while (dwAt < dwLen && pbBytes[dwAt] == kBlank) ++dwAt;
  return dwAt;
}

}  // namespace

// Deliberate, docs/deliberate.md: "The image held against the drive".
void CheckImageForDrive(const WRITE_PLAN& plan) {
  if (ListedBackupOfThisChip(plan)) {
    NotePrint(kNoteBackupUnchecked, lpFileName[0]);
    return;
  }
  const bool fModelTaken = CheckModel(plan);
  const bool fFirmware = CheckNotOneByte(plan);
  // A write that changes nothing is refused nothing.
  if ((fModelTaken && fFirmware) || ChangedLen(plan) == 0) return;
  if (fForceImage) {
    NotePrint("%s", kNoteForced);
    return;
  }
  NotePrint("%s", kNoteRefused);
  ErrorExit(kErrImageRefused);
}

uint32_t FindDriveNames(const uint8_t* pbBytes, uint32_t dwLen, DRIVE_NAMES* pNames, uint32_t dwMax) {
  uint32_t dwFound = 0;
  for (uint32_t a = 0; a < dwLen && dwFound < dwMax;) {
    if (!IsPrintableAscii(pbBytes[a]) || pbBytes[a] == kBlank) {
      ++a;
      continue;
    }
    char szField[kNameTextLen];
    TextAt(pbBytes, dwLen, a, kDeviceModelLen, szField);
    uint32_t dwEnd = a + static_cast<uint32_t>(std::strlen(szField));
    if (LooksLikeModel(szField) && (a == 0 || !IsPrintableAscii(pbBytes[a - 1]) || pbBytes[a - 1] == kBlank)) {
      DRIVE_NAMES& names = pNames[dwFound++];
      names = DRIVE_NAMES{};
      names.dwModelAt = a;
      std::strcpy(names.szModel, szField);
      const uint32_t dwNext = NextField(pbBytes, dwLen, dwEnd);
      char szRevision[kNameTextLen];
      TextAt(pbBytes, dwLen, dwNext, kDeviceRevisionLen + 1, szRevision);
      if (dwNext > dwEnd && std::strlen(szRevision) <= kDeviceRevisionLen && LooksLikeRevision(szRevision)) {
        names.dwRevisionAt = dwNext;
        std::strcpy(names.szRevision, szRevision);
        dwEnd = dwNext + static_cast<uint32_t>(std::strlen(szRevision));
      }
    }
    a = dwEnd > a ? dwEnd : a + 1;
  }
  return dwFound;
}

bool InKeptOpcArea(uint32_t dwFrom, uint32_t dwTo) {
  return fSkipOpc && dwFrom < uint64_t{dwOpcStart} + dwOpcLen && dwTo > dwOpcStart;
}

bool OneRepeatedByte(const uint8_t* pbBytes, uint32_t dwLen, uint8_t& bValue) {
  if (dwLen == 0) return false;
  for (uint32_t i = 1; i < dwLen; ++i) {
    if (pbBytes[i] != pbBytes[0]) return false;
  }
  bValue = pbBytes[0];
  return true;
}
