// The code page the program names, beside uchardet, enca and chardet on exactly the same bytes:
// - slices: 20 to 400 bytes cut from within receipts of many shops (VariedReceipt) in CP866,
//   Windows-1251 and KOI8-R (60 of each page at each length), each with a byte above 0x7F (one
//   without reads alike in every page), ranked as `QorSerialCfg --code-page` ranks a file;
// - detection: full receipts heard every 10 s and one-line receipts of 20 bytes heard every 2 s,
//   through the UART model at several speeds, judged on the bytes detection judged the page on.
// The tools are asked through their command-line programs, all of a table's files at once
// (Debian's uchardet, enca and python3-chardet packages), which only this benchmark needs. A tool
// that is missing shows as "-".
// Run: build/release/bench/code_page_bench [--cases] [slices|detection]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "store/line_detect.h"
#include "tests/support/detect_sim.h"
#include "tests/support/receipts.h"
#include "tests/support/uart_model.h"

using namespace qor;
using namespace qor::testing;

namespace {

// The pages `command` names for each of `files` (asked all at once), in the program's names; ""
// for every file when the tool is missing, "?" for a file it names nothing for.
std::vector<std::string> AskTool(const std::string& command, const std::vector<std::string>& files) {
  std::vector<std::string> names(files.size(), "?");
  std::string line = command;
  for (const std::string& file : files) line += " '" + file + "'";
  FILE* pipe = popen((line + " 2>/dev/null").c_str(), "r");
  if (!pipe) return std::vector<std::string>(files.size());
  static const std::map<std::string, std::string> kSame = {{"WINDOWS-1251", "CP1251"}, {"IBM866", "CP866"},
                                                           {"CP866", "CP866"},        {"KOI8-R", "KOI8-R"},
                                                           {"CP1251", "CP1251"},      {"MACCYRILLIC", "MAC-CYRILLIC"}};
  char text[512];
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < files.size(); ++i) index[files[i]] = i;
  while (std::fgets(text, sizeof text, pipe)) {
    // "<file>: <name>[ with confidence ...]"
    std::string got(text);
    const std::size_t colon = got.find(": ");
    if (colon == std::string::npos) continue;
    const auto at = index.find(got.substr(0, colon));
    if (at == index.end()) continue;
    std::string name = got.substr(colon + 2);
    name = name.substr(0, name.find_first_of(" \n"));
    for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const auto same = kSame.find(name);
    names[at->second] = same == kSame.end() ? name : same->second;
  }
  if (pclose(pipe) == 127 * 256) return std::vector<std::string>(files.size());
  return names;
}

const char* const kTools[] = {"uchardet", "enca -L russian -i", "chardetect"};
const char* const kToolNames[] = {"uchardet", "enca", "chardet"};

struct Row {
  int cases = 0, program = 0, certain = 0, certainWrong = 0;
  int tool[3] = {0, 0, 0};
  bool tools[3] = {true, true, true};
};

void WriteFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

struct Judged {
  std::string page;                // what the bytes are
  std::vector<std::uint8_t> bytes;
  std::string program;             // the program's first page
  bool certain = false;
};

// Asks the tools about every case of a row and adds up.
void Tally(Row& row, const std::vector<Judged>& cases, const std::string& dir, bool each, const std::string& name) {
  std::vector<std::string> files;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    files.push_back(dir + "/" + std::to_string(i));
    WriteFile(files.back(), cases[i].bytes);
  }
  std::vector<std::string> told[3];
  for (int t = 0; t < 3; ++t) told[t] = AskTool(kTools[t], files);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Judged& c = cases[i];
    ++row.cases;
    const bool right = c.program == c.page;
    row.program += right;
    row.certain += c.certain;
    row.certainWrong += c.certain && !right;
    for (int t = 0; t < 3; ++t) {
      if (told[t][i].empty()) row.tools[t] = false;
      row.tool[t] += told[t][i] == c.page;
    }
    if (each) {
      std::printf("%s %s: %zu bytes; program %s%s, uchardet %s, enca %s, chardet %s\n", name.c_str(), c.page.c_str(),
                  c.bytes.size(), c.program.c_str(), c.certain ? "" : " (unsure)", told[0][i].c_str(),
                  told[1][i].c_str(), told[2][i].c_str());
    }
    std::filesystem::remove(files[i]);
  }
}

void PrintRows(const char* title, const std::vector<std::string>& order, std::map<std::string, Row>& rows) {
  std::printf("\n%s\n%-18s %5s %8s %8s %7s %9s %6s %8s\n", title, "", "cases", "program", "certain", "wrong!",
              "uchardet", "enca", "chardet");
  for (const std::string& name : order) {
    const Row& r = rows[name];
    const auto tool = [&](int t) { return r.tools[t] ? std::to_string(r.tool[t]) : std::string("-"); };
    std::printf("%-18s %5d %8d %8d %7d %9s %6s %8s\n", name.c_str(), r.cases, r.program, r.certain, r.certainWrong,
                tool(0).c_str(), tool(1).c_str(), tool(2).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool each = false, slices = true, detection = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cases") == 0) each = true;
    if (std::strcmp(argv[i], "slices") == 0) detection = false;
    if (std::strcmp(argv[i], "detection") == 0) slices = false;
  }
  char dir_template[] = "/tmp/code_page_bench.XXXXXX";
  const char* made = mkdtemp(dir_template);
  if (!made) return 1;
  const std::string dir = made;
  const char* const pages[] = {"CP866", "CP1251", "KOI8-R"};

  if (slices) {
    std::map<std::string, Row> rows;
    std::vector<std::string> order;
    for (const std::size_t length : {20, 40, 80, 120, 200, 400}) {
      const std::string name = std::to_string(length) + " bytes";
      order.push_back(name);
      std::vector<Judged> cases;
      unsigned seed = 9000 + static_cast<unsigned>(length);
      for (const char* page : pages) {
        for (int k = 0; k < 60; ++k) {
          ++seed;
          std::mt19937 random(seed);
          const std::vector<std::uint8_t> receipt = Encode(VariedReceipt(seed, 1200), Page(page));
          Judged c;
          c.page = page;
          // A slice with a byte above 0x7F: one without reads alike in every page.
          while (std::none_of(c.bytes.begin(), c.bytes.end(), [](std::uint8_t b) { return b >= 0x80; })) {
            const std::size_t from = random() % (receipt.size() - length);
            c.bytes.assign(receipt.begin() + static_cast<std::ptrdiff_t>(from),
                           receipt.begin() + static_cast<std::ptrdiff_t>(from + length));
          }
          const store::PageRanking ranking = store::RankPagesOf(c.bytes);
          c.program = ranking.pages.empty() ? "-" : std::string(ranking.pages.front().page->iconvName);
          c.certain = ranking.certain;
          cases.push_back(std::move(c));
        }
      }
      Tally(rows[name], cases, dir, each, name);
    }
    PrintRows("slices of receipts (60 per page: CP866, CP1251, KOI8-R)", order, rows);
  }

  if (detection) {
    const struct Kind {
      const char* name;
      Content content;
      double every;
      int count;
      double seconds;
    } kinds[] = {{"receipt", Content::kRussian, 10, 0, 40}, {"one-line", Content::kOneLine, 2, 5, 15}};
    std::map<std::string, Row> rows;
    std::vector<std::string> order;
    unsigned seed = 500;
    for (const Kind& kind : kinds) {
      for (const char* page : pages) {
        const std::string row_name = std::string(kind.name) + " " + page;
        order.push_back(row_name);
        std::vector<Judged> cases;
        for (const int baud : {2400, 9600, 19200}) {
          for (int k = 0; k < 10; ++k) {
            ++seed;
            std::mt19937 random(seed);
            TrafficPlan plan;
            plan.seconds = kind.seconds + 1;
            plan.first = std::uniform_real_distribution<double>(0.1, 3.0)(random);
            plan.every = kind.every;
            plan.count = kind.count;
            plan.clock = std::uniform_real_distribution<double>(0.98, 1.02)(random);
            const UartLine line =
                ReceiptTraffic(ReceiptBytes(kind.content, Page(page), seed, 1000), baud, UartFraming{}, plan);
            ModelPort port(line, k % 2 ? AfterFrame::kLowStopStarts : AfterFrame::kWaitForEdge, true);
            const store::Detection found = store::DetectLine(port.Listener(), kind.seconds);
            Judged c;
            c.page = page;
            c.bytes = found.judged;
            const bool speed_right = !found.ranked.empty() && found.ranked.front().line.baud == baud;
            c.program = speed_right ? std::string(found.ranked.front().page->iconvName) : "-";
            c.certain = found.certain;
            cases.push_back(std::move(c));
          }
        }
        Tally(rows[row_name], cases, dir, each, row_name);
      }
    }
    PrintRows("detection (30 per row: 2400, 9600 and 19200 baud)", order, rows);
  }
  std::filesystem::remove(dir);
  std::printf("\nprogram: its first page is right (in detection, at the right speed too); certain: it says so;\n"
              "wrong!: certain and wrong; uchardet, enca, chardet: right on the same bytes\n");
  return 0;
}
