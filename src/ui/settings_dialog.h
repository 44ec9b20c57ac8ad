// The "设置" dialog: which engines run and in what order, whether they run at
// the same time, the query templates, the proxy, the CSV file and where so.txt goes. It edits
// keldwick.ini in place: only the values that changed are written, and every other line of the file
// stays. A running job keeps the settings it started with; the next one reads the file again.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QString>

class QCheckBox;
class QLabel;
class QLayout;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;

namespace keldwick {

// An engine the dialog offers.
struct EngineChoice {
  std::string name;
  std::string caption;
  std::string origin;   // "built-in" or FILE:LINE
  bool broken = false;  // its definition has faults; it does not run
};

// Returns every engine known with an ini text read from `fileName`: the
// built-in definitions, then those of the engines.d folder beside it, then
// those its `[engine NAME]` sections add.
std::vector<EngineChoice> KnownEngines(const std::string& iniText, const std::string& fileName);

// Returns what is wrong with a proxy text, or nothing for a proxy URL with
// its scheme that the settings accept (or the empty text: no proxy).
std::optional<QString> ProxyProblem(const QString& proxy);
// Returns what is wrong with a file to append to, or nothing when it can be
// opened for appending (it is not created when missing) or is empty. A
// relative path is taken from `folder`, as keldwick.ini's paths are taken
// from the file's folder; an empty `folder` leaves it to the working one.
std::optional<QString> FileProblem(const QString& path, const std::string& folder = {});

class SettingsDialog final : public QDialog {
  Q_OBJECT

 public:
  SettingsDialog(std::string iniPath, QWidget* parent = nullptr);

  // Checks every field, shows what is wrong beside it, and writes the file
  // when all are right; returns whether it wrote (or had nothing to write).
  bool Save();

 private:
  // What the fields hold, as keldwick.ini spells it.
  struct Entered {
    std::string engines;
    std::string queries;
    std::string proxy;
    std::string proxies;
    std::string csvFile;
    std::string outputFile;
  };

  void BuildEngineList(const std::string& text);
  void AddEngineItem(const std::string& name, const EngineChoice* engine, bool checked);
  QLayout* BuildEngineButtons();
  void BuildFields(const std::string& text);
  QLayout* LayOutForm(QLayout* engineButtons);
  // Shows what is wrong beside each field and reads them into `entered`;
  // returns whether every field is right.
  bool CheckFields(Entered& entered) const;
  // Returns the ini `text` with the values that changed in meaning set.
  std::string WithChanges(std::string text, const Entered& entered) const;

  std::string iniPath_;
  QListWidget* engines_ = nullptr;
  QLineEdit* proxy_ = nullptr;
  QPlainTextEdit* proxies_ = nullptr;
  QLineEdit* csvFile_ = nullptr;
  QLineEdit* outputFile_ = nullptr;
  QCheckBox* parallelEngines_ = nullptr;
  QCheckBox* skipKnown_ = nullptr;
  QPlainTextEdit* queries_ = nullptr;  // one query template per line
  QLabel* queriesProblem_ = nullptr;
  QLabel* enginesProblem_ = nullptr;
  QLabel* proxyProblem_ = nullptr;
  QLabel* proxiesProblem_ = nullptr;
  QLabel* csvProblem_ = nullptr;
  QLabel* outputProblem_ = nullptr;
  QLabel* fileProblem_ = nullptr;
};

}  // namespace keldwick
