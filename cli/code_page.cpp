// --code-page: the code page of a file's text (a capture from the port monitor, a receipt saved
// elsewhere), ranked as line detection ranks a line's, with the same meaning of certain.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <cstdio>
#include <memory>

#include "cli/command_parts.h"
#include "platform/program_arguments.h"
#include "platform/text.h"
#include "store/line_detect.h"
#include "store/recode_table.h"
#include "store/settings_export.h"

namespace qor::cli {

namespace {

QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

int CodePage(const CfgCommand& command, std::ostream& out, std::ostream& err) {
  const bool from_input = command.file == u"-";
  const std::string name = from_input ? std::string("стандартный ввод") : PathShown(command.path);
  // Files as large as a settings file may be: a monitor's record of a long session included.
  const std::size_t most = store::kMaxSettingsFileSize;
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(most + 1);
  const std::span<std::uint8_t> room(buffer.get(), most + 1);
  std::size_t length = 0;
  std::string why;
  if (from_input ? !ReadStandardInput(room, length, why) : !store::ReadSteadyFile(command.path, room, length, why)) {
    err << "QorSerialCfg: " << name << ": " << text::Printable(why) << '\n';
    return 1;
  }
  if (length > most) {
    err << "QorSerialCfg: " << name << ": файл больше " << most / (1u << 20) << " МиБ; возьмите его часть\n";
    return 1;
  }
  const std::span<const std::uint8_t> bytes(buffer.get(), length);
  if (length < store::kMinDetectBytes) {
    err << "QorSerialCfg: " << name << ": байт " << length << ", а по тексту короче " << store::kMinDetectBytes
        << " байт кодовую страницу не определить\n";
    return 1;
  }
  const store::PageRanking ranking = store::RankPagesOf(bytes);
  if (ranking.pages.empty() || ranking.pages.front().score < store::kReadableScore) {
    err << "QorSerialCfg: " << name << ": байт " << length << ", но ни в одной кодовой странице они не читаются как текст\n";
    return 1;
  }
  const int code = ranking.certain ? 0 : 3;
  constexpr std::size_t kShown = 8;
  const store::LineCandidate& first = ranking.pages.front();
  if (command.json) {
    QJsonArray candidates;
    for (std::size_t i = 0; i < ranking.pages.size() && i < kShown; ++i) {
      const store::LineCandidate& c = ranking.pages[i];
      QJsonObject o;
      o["codePage"] = Q(c.page->iconvName);
      o["title"] = Q(c.page->title);
      o["codePageTold"] = c.pageTold;
      QJsonArray alike;
      for (const store::CodePage* page : c.pagesAlike) alike.append(Q(page->iconvName));
      o["pagesAlike"] = alike;
      o["score"] = std::round(c.score * 1000) / 1000;
      o["sample"] = QString::fromStdString(c.sample);
      candidates.append(o);
    }
    QJsonObject all;
    all["file"] = from_input ? QStringLiteral("-") : QString::fromStdString(name);
    all["bytes"] = static_cast<qint64>(length);
    all["certain"] = ranking.certain;
    all["candidates"] = candidates;
    out << QJsonDocument(all).toJson(QJsonDocument::Indented).toStdString();
    return code;
  }
  out << name << ": байт " << length << '\n';
  if (!first.pageTold) {
    out << "в тексте нет байтов больше 0x7F: во всех кодовых страницах он читается одинаково\n";
  } else if (!first.pagesAlike.empty()) {
    out << "уверенность низкая: эти байты одинаково читаются и в " << store::PagesAlikeTitles(first)
        << "; нужен текст с другими буквами (например, строчными)\n";
  } else if (!ranking.certain) {
    out << "уверенность низкая: первый вариант не намного лучше других; нужен текст длиннее\n";
  }
  for (std::size_t i = 0; i < ranking.pages.size() && i < kShown; ++i) {
    const store::LineCandidate& c = ranking.pages[i];
    char score[16];
    std::snprintf(score, sizeof score, "%.2f", c.score);
    out << i + 1 << ". " << c.page->title << " (" << score << "): " << store::OneLineReading(c.sample, 60) << '\n';
  }
  return code;
}

}  // namespace qor::cli
