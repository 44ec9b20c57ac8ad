// The "结果" window: a live table of what the jobs append (time, engine,
// address, page, link, the result's title) and of the blocks they meet, with a count per
// engine, a filter, copying of the selected rows, opening a link in the
// browser, and opening the output file or its folder.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QString>
#include <QUrl>
#include <QWidget>

#include "engines/job_services.h"

class QLabel;
class QLayout;
class QLineEdit;
class QProgressBar;
class QTableWidget;
class QSortFilterProxyModel;
class QTableView;

namespace keldwick {

// The rows of every job of this run, in the order they came, in one flat
// store; rows are added a batch at a time, so that a view redraws once per
// append and not once per link.
class ResultsModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column : std::int8_t { kTime, kEngine, kAddress, kPage, kLink, kTitle, kColumnCount };

  struct Row {
    std::int64_t unixTime = 0;
    std::int32_t utcOffset = 0;  // of local time when the row came, seconds
    QString engine;
    QString address;
    std::int32_t page = 0;
    QString link;
    QString title;  // empty when the engine's definition reads none
    QString entry;  // through a pool of proxies, the entry the page came through
    bool block = false;
    bool unread = false;  // a page the engine's definition could not read
    QString savedPage;    // where an unread page was kept; empty when it was not
  };

  struct EngineCount {
    std::int64_t links = 0;
    std::int64_t blocks = 0;
    std::int64_t unread = 0;
  };

  using QAbstractTableModel::QAbstractTableModel;

  // Adds one row per event, in order, as one insertion.
  void Append(const std::vector<JobEvent>& events);
  const Row& RowAt(int row) const { return rows_[static_cast<std::size_t>(row)]; }
  // Counts by engine name, in name order.
  const std::map<QString, EngineCount>& Counts() const { return counts_; }
  // A row as one line of tab-separated columns, as it is copied; the time
  // in UTC, as in the CSV file.
  QString RowText(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 signals:
  void CountsChanged();

 private:
  QString CellText(const Row& row, int column) const;

  std::vector<Row> rows_;
  std::map<QString, EngineCount> counts_;
};

// The text shown for the counts: "baidu 12 · sogou 3 (拦截 1)"...
QString CountsText(const std::map<QString, ResultsModel::EngineCount>& counts);

// A time left as a person reads it: "约 45 秒", "约 3 分 20 秒", "约 2 小时 5 分".
QString TimeLeftText(double seconds);

class ResultsWindow final : public QWidget {
  Q_OBJECT

 public:
  // `openUrl` receives the links and files to open; `outputPath` is the file
  // the links go to.
  ResultsWindow(std::string outputPath, std::function<void(const QUrl&)> openUrl,
                QWidget* parent = nullptr);

  void Append(const std::vector<JobEvent>& events) { model_->Append(events); }
  void SetOutputPath(std::string outputPath) { outputPath_ = std::move(outputPath); }
  ResultsModel& Model() { return *model_; }
  // Rows shown through the filter.
  int VisibleRows() const;
  void SetFilter(const QString& text);
  // Opens the link of a shown row when it is an http(s) address; returns
  // whether it did.
  bool OpenRow(int visibleRow);
  // Copies the selected rows to the clipboard, one line each; returns the text.
  QString CopySelection();
  void OpenOutputFile();
  void OpenOutputFolder();
  // Takes where job `job` stands: its engines' tallies and its addresses.
  // The panel shows every job of this run added up per engine, the bar the
  // addresses done of all jobs' addresses and the longest time left.
  void ShowTallies(std::uint64_t job, const std::vector<EngineTally>& engines,
                   const JobProgress& progress);

 private:
  struct JobTallies {
    std::vector<EngineTally> engines;
    JobProgress progress;
  };
  void BuildLinkTable();
  QLayout* BuildTopRow();
  void BuildTallies();
  void UpdateTallies();

  std::string outputPath_;
  std::function<void(const QUrl&)> openUrl_;
  ResultsModel* model_ = nullptr;
  QSortFilterProxyModel* filtered_ = nullptr;
  QTableView* table_ = nullptr;
  QLineEdit* filterEdit_ = nullptr;
  QLabel* countsLabel_ = nullptr;
  std::map<std::uint64_t, JobTallies> tallies_;  // by job, in start order
  QTableWidget* talliesTable_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
};

}  // namespace keldwick
