// The usage of the model options that --model-help prints, and what
// --model-help or --model-parts prints instead of a run.
#include "sim/model_help.h"

#include "sim/catalogue.h"
#include "sim/faults.h"
#include "sim/model_options.h"

namespace sim {
namespace {

// The comma-separated items of list on lines of at most width characters,
// each after indent.
std::string Wrapped(const std::string& list, const std::string& indent, size_t width) {
  std::string text = indent;
  size_t lineStart = 0;
  size_t begin = 0;
  while (begin < list.size()) {
    size_t end = list.find(", ", begin);
    end = end == std::string::npos ? list.size() : end + 2;
    if (text.size() - lineStart + (end - begin) > width && text.size() > lineStart + indent.size()) {
      text.pop_back();  // the blank after the comma
      text += "\n";
      lineStart = text.size();
      text += indent;
    }
    text.append(list, begin, end - begin);
    begin = end;
  }
  return text + "\n";
}

// The usage of the model options, for --model-help.
std::string ModelOptionsHelp() {
  constexpr size_t kHelpWidth = 96;
  const std::string kIndent(23, ' ');
  const ModelOptions defaults;
  return std::string("usage: kavordex-sim [model options] <the program's command line>\n") +
         kInformationUsage + "\n"
         "Runs the program on a virtual drive. The program's options (--log FILE, --ports, --parts,\n"
         "--help, --version and the rest that kavordex takes) may stand among the model options;\n"
         "the first other argument (the port), or \"--\", ends the model options. Model options:\n"
         "  --chip PART          the part on the drive (default \"" + defaults.chip + "\"):\n"
         "                       the \"name\" of a line of --model-parts (the name the program prints,\n"
         "                       NAME@MM:DD where two parts share one), its IDs as MM:DD, or a\n"
         "                       piece of one part's name in any case (mx29f040)\n"
         "  --flash FILE         the chip's content, read at start if it exists, saved at exit\n"
         "                       (without it, or while FILE does not exist, a sample firmware\n"
         "                       that carries the drive's names)\n"
         "  --sample-firmware FILE  writes a sample firmware for --chip that carries the names\n"
         "                       of --identity (default the drive's), then ends\n"
         "  --drive N            where the drive sits, 1 to 8 as the port argument (default 1;\n"
         "                       5 to 8 on the channels of --native)\n"
         "  --native CMD,CTL[,CMD,CTL]  a native-mode PCI IDE function (class 0x0101, interface\n"
         "                       0x8F) whose BARs give the primary's and the secondary's command\n"
         "                       and control blocks (hex with 0x, or decimal)\n"
         "  --uhci LIST          the USB controllers present, e.g. 24C2,24C7 (default none)\n"
         "  --fault NAME[=ARG]   a fault, repeatable (ADDR and N in C notation):\n" +
         Wrapped(FaultForms(), kIndent, kHelpWidth) +
         "  --identity MODEL,REVISION[,SERIAL]  what the drive answers to IDENTIFY PACKET DEVICE\n"
         "                       (default: the names its firmware carries, else \"" + defaults.identity.model +
         "," + defaults.identity.firmware + "," + defaults.identity.serial + "\");\n"
         "                       none: it aborts the command\n"
         "  --signature HEX      the flash-mode signature the drive accepts\n"
         "  --port-ns N          the cost of one port access (default " + std::to_string(defaults.portNs) + ")\n"
         "  --start YYYY-MM-DDTHH:MM:SS  the calendar start, " + kCalendarRange + "\n"
         "                       (default the host's clock)\n"
         "  --trace FILE         every port access, one a line\n"
         "  --cycles FILE        every cycle the flash bus decoded and every command the chip\n"
         "                       took, one a line\n"
         "  --stats              port accesses, virtual time, violations and the host's pauses on\n"
         "                       standard error at exit\n"
         "  --model-parts        every modelled part, one JSON object a line, then end\n"
         "  --model-help         this text, then end\n";
}

}  // namespace

std::string InformationAskedFor(const ModelOptions& options) {
  return options.showHelp ? ModelOptionsHelp() : PartListing();
}

}  // namespace sim
