#include "ui/settings_dialog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "settings/engine_definition.h"
#include "settings/engine_files.h"
#include "settings/ini_file.h"
#include "settings/query_template.h"
#include "settings/settings.h"
#include "text/codepage.h"
#include "text/whole_file.h"
#include "ui/file_words.h"
#include "ui/ui_text.h"

namespace keldwick {
namespace {

// keldwick.ini as the loader takes it: a missing file is empty; anything
// but a regular file of at most 1 MiB is not read (and never waited on).
constexpr std::size_t kIniLimit = 1024 * 1024;

FileBytes ReadIni(const std::string& path) {
  FileBytes read = ReadRegularFile(path, kIniLimit, WindowFileWords);
  if (read.missing) read.problem.clear();
  return read;
}

std::optional<QString> IniProblem(const std::string& problem, const std::string& path) {
  if (problem.empty()) return std::nullopt;
  return QTr("The settings file cannot be read or written: %1: %2")
      .arg(QString::fromStdString(problem), QString::fromStdString(path));
}

QLabel* ProblemLabel(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(QLatin1String(name));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
  label->setPalette(palette);
  label->hide();
  return label;
}

// Shows `problem` under its field; returns whether there was none.
bool ShowProblem(QLabel* label, const std::optional<QString>& problem) {
  label->setText(problem.value_or(QString()));
  label->setVisible(problem.has_value());
  return !problem;
}

// The templates of a `queries` value, one per line, as the field shows them.
QString QueryLines(const std::string& value) {
  QStringList lines;
  for (const QString& piece : QString::fromStdString(value).split(QLatin1Char('|'))) {
    if (!piece.trimmed().isEmpty()) lines << piece.trimmed();
  }
  return lines.join(QLatin1Char('\n'));
}

// Where a definition comes from, as the list shows it: a file beside the
// settings file by its name there (engines.d/x.ini:3), any other in full.
QString OriginWords(const std::string& origin, const std::string& iniPath) {
  if (origin == "built-in") return QTr("built-in");
  const std::size_t slash = iniPath.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : iniPath.substr(0, slash + 1);
  if (!folder.empty() && origin.starts_with(folder)) {
    return QString::fromStdString(origin.substr(folder.size()));
  }
  return QString::fromStdString(origin);
}

// The lines of a field that hold something, trimmed.
QStringList FilledLines(const QString& field) {
  QStringList lines;
  for (const QString& line : field.split(QLatin1Char('\n'))) {
    if (!line.trimmed().isEmpty()) lines << line.trimmed();
  }
  return lines;
}

}  // namespace

std::vector<EngineChoice> KnownEngines(const std::string& iniText, const std::string& fileName) {
  std::vector<EngineDefinition> engines = BuiltInEngines();
  std::vector<std::string> problems;
  ApplyEngineFolder(engines, EngineFolderFor(fileName), problems);
  ApplyEngineSections(engines, iniText, fileName, problems);
  std::vector<EngineChoice> choices;
  for (const EngineDefinition& engine : engines) {
    choices.push_back({engine.name, EngineLabel(engine), engine.origin, !engine.problems.empty()});
  }
  return choices;
}

std::optional<QString> ProxyProblem(const QString& proxy) {
  const std::string text = proxy.trimmed().toStdString();
  // The form asks for the scheme; whether the job can use the proxy, the
  // settings decide, as they will when they read it back.
  if (text.empty() || (text.find("://") != std::string::npos && ProxyValueProblem(text).empty())) {
    return std::nullopt;
  }
  return QTr("The proxy is not a URL: give http://HOST:PORT or socks5h://HOST:PORT");
}

namespace {

// Returns what is wrong with a pool of proxies beside the single `proxy`.
// One line without a scheme is the name of a list file; else every line is
// a proxy or "direct".
std::optional<QString> PoolProblem(const QStringList& pool, const QString& proxy) {
  const bool listFile = pool.size() == 1 && !pool.front().contains(QStringLiteral("://")) &&
                        pool.front() != QLatin1String("direct");
  for (qsizetype i = 0; i < pool.size() && !listFile; ++i) {
    if (pool[i] == QLatin1String("direct")) continue;
    if (const std::optional<QString> problem = ProxyProblem(pool[i])) {
      return QTr("line %1: ").arg(i + 1) + *problem;
    }
  }
  if (!pool.isEmpty() && !proxy.trimmed().isEmpty()) {
    return QTr("give either a proxy or a pool of proxies, not both");
  }
  return std::nullopt;
}

}  // namespace

std::optional<QString> FileProblem(const QString& path, const std::string& folder) {
  const QString trimmed = path.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  std::string name = trimmed.toStdString();
  if (!folder.empty() && std::filesystem::path(name).is_relative()) {
    name = (std::filesystem::path(folder) / name).string();
  }
  // Opened as a job would open it, without creating it and without waiting
  // on a FIFO: a missing file is tried in its folder.
  const int fd = open(name.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return std::nullopt;
  }
  if (errno != ENOENT) {
    return QTr("Cannot write: %1: %2").arg(SystemErrorWords(errno), QString::fromStdString(name));
  }
  std::filesystem::path directory = std::filesystem::path(name).parent_path();
  if (directory.empty()) directory = ".";
  if (access(directory.c_str(), W_OK) == 0) return std::nullopt;
  // The folder is what is wrong: it is named, not the file.
  return QTr("Cannot write: %1: %2")
      .arg(SystemErrorWords(errno), QString::fromStdString(directory.string()));
}

SettingsDialog::SettingsDialog(std::string iniPath, QWidget* parent)
    : QDialog(parent), iniPath_(std::move(iniPath)) {
  setObjectName(QStringLiteral("SettingsDialog"));
  setWindowTitle(QTr("Settings"));
  setWindowModality(Qt::NonModal);
  const FileBytes ini = ReadIni(iniPath_);
  // Made in the order the form shows them, which Tab follows.
  BuildEngineList(ini.bytes);
  QLayout* engineButtons = BuildEngineButtons();
  BuildFields(ini.bytes);
  enginesProblem_ = ProblemLabel(this, "EnginesProblem");
  queriesProblem_ = ProblemLabel(this, "QueriesProblem");
  proxyProblem_ = ProblemLabel(this, "ProxyProblem");
  proxiesProblem_ = ProblemLabel(this, "ProxiesProblem");
  csvProblem_ = ProblemLabel(this, "CsvFileProblem");
  outputProblem_ = ProblemLabel(this, "OutputFileProblem");
  fileProblem_ = ProblemLabel(this, "SettingsFileProblem");
  ShowProblem(fileProblem_, IniProblem(ini.problem, iniPath_));
  QLayout* form = LayOutForm(engineButtons);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Save)->setText(QTr("Save"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QTr("Cancel"));
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (Save()) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  auto* where = new QLabel(QTr("Settings file: %1\nTakes effect when the next search starts.")
                               .arg(QString::fromStdString(iniPath_)),
                           this);
  where->setTextFormat(Qt::PlainText);
  where->setWordWrap(true);
  layout->addWidget(where);
  layout->addLayout(form);
  layout->addWidget(fileProblem_);
  layout->addWidget(buttons);
  resize(520, sizeHint().height());
}

// The chosen engines ticked, in their order, then every other known one.
void SettingsDialog::BuildEngineList(const std::string& text) {
  engines_ = new QListWidget(this);
  engines_->setObjectName(QStringLiteral("EngineList"));
  const std::vector<EngineChoice> known = KnownEngines(text, iniPath_);
  const std::string defaultEngines = Settings().engines;
  const std::vector<std::string> chosen =
      EngineNames(FindIniValue(text, "", "engines").value_or(defaultEngines));
  std::set<std::string> listed;
  for (const std::string& name : chosen) {
    // A chosen name nothing defines stays listed, so that saving keeps it;
    // the job reports it.
    const EngineChoice* engine = nullptr;
    for (const EngineChoice& candidate : known) {
      if (candidate.name == name) engine = &candidate;
    }
    if (listed.insert(name).second) AddEngineItem(name, engine, true);
  }
  for (const EngineChoice& engine : known) {
    if (listed.insert(engine.name).second) AddEngineItem(engine.name, &engine, false);
  }
}

void SettingsDialog::AddEngineItem(const std::string& name, const EngineChoice* engine,
                                   bool checked) {
  QString shown = QString::fromStdString(name);
  if (engine == nullptr) {
    shown += QTr(" (not defined)");
  } else {
    shown += QStringLiteral("  %1").arg(QString::fromStdString(engine->caption));
    if (engine->broken) shown += QTr(" (wrong definition, will not run)");
    shown += QStringLiteral("  —  %1").arg(OriginWords(engine->origin, iniPath_));
  }
  auto* item = new QListWidgetItem(shown, engines_);
  item->setData(Qt::UserRole, QString::fromStdString(name));
  item->setToolTip(engine != nullptr ? QString::fromStdString(engine->origin) : QString());
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// Up and Down, which move the current engine in the list.
QLayout* SettingsDialog::BuildEngineButtons() {
  auto* up = new QPushButton(QTr("Up"), this);
  up->setObjectName(QStringLiteral("EngineUp"));
  auto* down = new QPushButton(QTr("Down"), this);
  down->setObjectName(QStringLiteral("EngineDown"));
  auto move = [this](int step) {
    const int row = engines_->currentRow();
    const int target = row + step;
    if (row < 0 || target < 0 || target >= engines_->count()) return;
    QListWidgetItem* item = engines_->takeItem(row);
    engines_->insertItem(target, item);
    engines_->setCurrentRow(target);
  };
  connect(up, &QPushButton::clicked, this, [move] { move(-1); });
  connect(down, &QPushButton::clicked, this, [move] { move(1); });
  auto* engineButtons = new QVBoxLayout;
  engineButtons->addWidget(up);
  engineButtons->addWidget(down);
  engineButtons->addStretch(1);
  return engineButtons;
}

// The switches and the fields below the engine list, filled from `text`.
void SettingsDialog::BuildFields(const std::string& text) {
  const auto value = [&text](const char* key) { return FindIniValue(text, "", key).value_or(""); };
  const auto lineEdit = [this, &value](const char* objectName, const char* key) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QLatin1String(objectName));
    edit->setText(QString::fromStdString(value(key)));
    return edit;
  };
  const auto linesEdit = [this](const char* objectName, const QString& lines) {
    auto* edit = new QPlainTextEdit(this);
    edit->setObjectName(QLatin1String(objectName));
    edit->setPlainText(lines);
    edit->setTabChangesFocus(true);
    edit->setFixedHeight(edit->fontMetrics().lineSpacing() * 4 + 12);
    return edit;
  };
  parallelEngines_ =
      new QCheckBox(QTr("Search the engines at the same time (results in the same order)"), this);
  parallelEngines_->setObjectName(QStringLiteral("ParallelEnginesBox"));
  parallelEngines_->setChecked(ParseIniSwitch(value("parallelEngines")).value_or(false));
  skipKnown_ = new QCheckBox(QTr("Save only new links (skip those already in so.txt)"), this);
  skipKnown_->setObjectName(QStringLiteral("SkipKnownBox"));
  skipKnown_->setChecked(ParseIniSwitch(value("skipKnown")).value_or(false));
  queries_ = linesEdit("QueriesEdit", QueryLines(value("queries")));
  queries_->setPlaceholderText(QTr("{address}\n(one per line; {address} stands for the address)"));
  proxy_ = lineEdit("ProxyEdit", "proxy");
  proxy_->setPlaceholderText(QTr("Direct connection; e.g. socks5h://127.0.0.1:1080"));
  // The list in the file's value is shown one entry a line.
  QStringList poolLines;
  for (const QString& entry :
       QString::fromStdString(value("proxies")).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    poolLines << entry.trimmed();
  }
  proxies_ = linesEdit("ProxiesEdit", poolLines.join(QLatin1Char('\n')));
  proxies_->setPlaceholderText(
      QTr("No pool of proxies; one proxy URL or direct a line, or the name of a list file"));
  csvFile_ = lineEdit("CsvFileEdit", "csvFile");
  csvFile_->setPlaceholderText(QTr("No CSV file"));
  outputFile_ = lineEdit("OutputFileEdit", "outputFile");
  outputFile_->setPlaceholderText(QTr("Default place"));
}

// The form: each field with its problem under it.
QLayout* SettingsDialog::LayOutForm(QLayout* engineButtons) {
  auto* engineRow = new QHBoxLayout;
  engineRow->addWidget(engines_, 1);
  engineRow->addLayout(engineButtons);
  auto* enginesBox = new QVBoxLayout;
  enginesBox->addLayout(engineRow);
  enginesBox->addWidget(enginesProblem_);

  auto* form = new QFormLayout;
  form->addRow(QTr("Engines (the ticked ones run in order)"), enginesBox);
  form->addRow(QString(), parallelEngines_);
  form->addRow(QString(), skipKnown_);
  const auto field = [form](const char* caption, QWidget* edit, QLabel* problem) {
    auto* box = new QVBoxLayout;
    box->addWidget(edit);
    box->addWidget(problem);
    form->addRow(QTr(caption), box);
  };
  field(TrNoop("Query templates"), queries_, queriesProblem_);
  field(TrNoop("Proxy"), proxy_, proxyProblem_);
  field(TrNoop("Pool of proxies"), proxies_, proxiesProblem_);
  field(TrNoop("CSV file"), csvFile_, csvProblem_);
  field(TrNoop("Place of so.txt"), outputFile_, outputProblem_);
  return form;
}

bool SettingsDialog::Save() {
  Entered entered;
  if (!CheckFields(entered)) return false;
  const FileBytes ini = ReadIni(iniPath_);
  if (!ShowProblem(fileProblem_, IniProblem(ini.problem, iniPath_))) return false;
  const std::string text = WithChanges(ini.bytes, entered);
  if (text == ini.bytes) return ShowProblem(fileProblem_, std::nullopt);

  // A failed write leaves the old file; a linked file is written through
  // its link.
  return ShowProblem(
      fileProblem_,
      IniProblem(ReplaceWholeFile(iniPath_, text, SpecialTarget::kRefuse, WindowFileWords),
                 iniPath_));
}

bool SettingsDialog::CheckFields(Entered& entered) const {
  for (int row = 0; row < engines_->count(); ++row) {
    const QListWidgetItem* item = engines_->item(row);
    if (item->checkState() != Qt::Checked) continue;
    if (!entered.engines.empty()) entered.engines += ", ";
    entered.engines += item->data(Qt::UserRole).toString().toStdString();
  }
  bool right = ShowProblem(enginesProblem_, entered.engines.empty()
                                                ? std::optional(QTr("Choose at least one engine"))
                                                : std::nullopt);
  const QStringList templates = FilledLines(queries_->toPlainText());
  entered.queries = templates.join(QStringLiteral(" | ")).toStdString();
  right = ShowProblem(
              queriesProblem_,
              templates.filter(QStringLiteral("|")).isEmpty()
                  ? std::nullopt
                  : std::optional(
                        QTr("A template cannot hold | (the file separates templates with it)"))) &&
          right;
  right = ShowProblem(proxyProblem_, ProxyProblem(proxy_->text())) && right;
  const QStringList pool = FilledLines(proxies_->toPlainText());
  right = ShowProblem(proxiesProblem_, PoolProblem(pool, proxy_->text())) && right;
  // Checked where the job will look for them: from the settings file's folder.
  const std::string folder = std::filesystem::path(iniPath_).parent_path().string();
  right = ShowProblem(csvProblem_, FileProblem(csvFile_->text(), folder)) && right;
  right = ShowProblem(outputProblem_, FileProblem(outputFile_->text(), folder)) && right;
  entered.proxy = proxy_->text().trimmed().toStdString();
  entered.proxies = pool.join(QStringLiteral(", ")).toStdString();
  entered.csvFile = csvFile_->text().trimmed().toStdString();
  entered.outputFile = outputFile_->text().trimmed().toStdString();
  return right;
}

std::string SettingsDialog::WithChanges(std::string text, const Entered& entered) const {
  // Only what changed in meaning is written: a value the file (or the
  // default) already has, however it is spelt there, leaves its line as it is.
  const struct {
    const char* key;
    const std::string& value;
    std::string absent;
    bool list;  // a list of engine names: compared name by name
  } values[] = {
      {"engines", entered.engines, Settings().engines, true},
      {"proxy", entered.proxy, "", false},
      {"proxies", entered.proxies, "", false},
      {"csvFile", entered.csvFile, "", false},
      {"outputFile", entered.outputFile, "", false},
  };
  for (const auto& value : values) {
    const std::string now = FindIniValue(text, "", value.key).value_or(value.absent);
    const bool same =
        value.list ? EngineNames(now) == EngineNames(value.value) : now == value.value;
    if (!same) text = SetIniValue(text, "", value.key, value.value);
  }
  // Templates are compared by what they search, so spacing around '|' stays.
  if (SplitQueryTemplates(FindIniValue(text, "", "queries").value_or(""), '|') !=
      SplitQueryTemplates(entered.queries, '|')) {
    text = SetIniValue(text, "", "queries", entered.queries);
  }
  // A switch is compared by what it means, so "yes" stays as the user wrote it.
  for (const auto& [key, box] :
       {std::pair{"parallelEngines", parallelEngines_}, std::pair{"skipKnown", skipKnown_}}) {
    const bool on = box->isChecked();
    if (ParseIniSwitch(FindIniValue(text, "", key).value_or("")).value_or(false) != on) {
      text = SetIniValue(text, "", key, on ? "true" : "false");
    }
  }
  return text;
}

}  // namespace keldwick
