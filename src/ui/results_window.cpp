/*
 * Holds the rows the jobs report and shows them. ResultsModel turns each batch of JobEvents into
 * Rows, keeps a count per engine, and gives a view the cell text, tooltips and block or unread
 * backgrounds. ResultsWindow shows the model through a case-insensitive proxy filter over all
 * columns. It copies and opens rows by mapping the shown rows back to the model. It also adds up
 * the per-job tallies it is given into one table per engine and one progress bar. The widgets that
 * the other methods use are all made in the constructor.
 */
#include "ui/results_window.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <set>

#include <QApplication>
#include <QBrush>
#include <QClipboard>
#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

#include "job/engine_tallies.h"
#include "text/codepage.h"
#include "ui/promotion_panel.h"
#include "ui/ui_text.h"

namespace keldwick {
namespace {

// Backgrounds that data() gives to block rows and unread rows; any other row gets no brush and
// keeps the view's own background.
const QColor kBlockBackground(255, 214, 214);
const QColor kUnreadBackground(255, 236, 179);

}  // namespace

// An empty batch returns before beginInsertRows, since with zero events the last row would be one
// below the first, which Qt does not accept.
void ResultsModel::Append(const std::vector<JobEvent>& events) {
  if (events.empty()) {
    return;
  }
  const int first = static_cast<int>(rows_.size());
  beginInsertRows({}, first, first + static_cast<int>(events.size()) - 1);
  // The local offset is asked once per batch: asking per row reads the
  // zone files again and again, which a table of 200,000 rows feels.
  const auto offset = static_cast<std::int32_t>(
      QDateTime::fromSecsSinceEpoch(events.front().unixTime).offsetFromUtc());
  // Every row of the batch takes the offset of the first event's time, so a batch that spans a
  // daylight-saving change shows its later rows at the earlier offset.
  for (const JobEvent& event : events) {
    Row row;
    row.unixTime = event.unixTime;
    row.utcOffset = offset;
    row.engine = QString::fromStdString(event.engine);
    row.address = QString::fromStdString(event.address);
    row.page = event.page;
    row.link = QString::fromStdString(event.link);
    row.title = QString::fromStdString(event.title);
    row.entry = QString::fromStdString(event.entry);
    row.block = event.kind == JobEvent::Kind::kBlock;
    row.unread = event.kind == JobEvent::Kind::kUnread;
    row.savedPage = QString::fromStdString(event.savedPage);
    EngineCount& count = counts_[row.engine];
    // Each row adds one to exactly one of its engine's counts, chosen by its kind; counts_ makes
    // the engine's entry, with zeros, on its first row.
    ++(row.block ? count.blocks : row.unread ? count.unread : count.links);
    rows_.push_back(std::move(row));
  }
  endInsertRows();
  // Emitted once per batch, after all its rows are in, so the counts label is rebuilt once per
  // batch.
  emit CountsChanged();
}

QString ResultsModel::CellText(const Row& row, int column) const {
  switch (column) {
    case kTime: {
      const std::int64_t day = 24 * 3600;
      // The double modulo keeps the second of the day in 0..86399 even when time plus offset is
      // negative: for -3600, -3600 % 86400 is -3600, adding 86400 gives 82800, shown as 23:00:00.
      const std::int64_t seconds = ((row.unixTime + row.utcOffset) % day + day) % day;
      return QStringLiteral("%1:%2:%3")
          .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
          .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
          .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    }
    case kEngine:
      // The engine column also carries the row's kind: a block or unread row says so, and any
      // other row adds the entry it came through when it has one.
      return row.block             ? row.engine + QTr(" blocked")
             : row.unread          ? row.engine + QTr(" unread")
             : row.entry.isEmpty() ? row.engine
                                   : row.engine + QTr(" via ") + row.entry;
    case kAddress:
      return row.address;
    case kPage:
      return QString::number(row.page);
    case kLink:
      return row.link;
    case kTitle:
      return row.title;
    default:
      return {};
  }
}

// Takes a model row, not a shown row, as CopySelection passes it; the first column is the full UTC
// date and time rather than the table's local clock, and the other columns are the cell texts as
// shown.
QString ResultsModel::RowText(int row) const {
  const Row& r = RowAt(row);
  QStringList cells;
  cells << QDateTime::fromSecsSinceEpoch(r.unixTime, Qt::UTC).toString(Qt::ISODate);
  for (int column = kEngine; column < kColumnCount; ++column) {
    cells << CellText(r, column);
  }
  return cells.join(QLatin1Char('\t'));
}

int ResultsModel::rowCount(const QModelIndex& parent) const {
  // A flat table: only the invisible root has children, so any valid parent gets zero rows.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// For the same reason, any valid parent gets zero columns.
int ResultsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
  // Rows past the end are refused here, before RowAt would index rows_ out of range.
  if (!index.isValid() || index.row() >= rowCount()) {
    return {};
  }
  const Row& row = RowAt(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return CellText(row, index.column());
    case Qt::ToolTipRole:
      // Only the link cell has a tooltip, the whole link, which the column may cut off.
      return index.column() == kLink ? row.link : QVariant();
    case Qt::BackgroundRole:
      return row.block    ? QBrush(kBlockBackground)
             : row.unread ? QBrush(kUnreadBackground)
                          : QVariant();
    default:
      return {};
  }
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
    return {};
  }
  // Titles are in the order of Column, so kTitles[section] matches the enum; they are translated
  // anew on each call.
  static const char* const kTitles[] = {TrNoop("Time"), TrNoop("Engine"), TrNoop("Address"),
                                        TrNoop("Page"), TrNoop("Link"),   TrNoop("Title")};
  return section >= 0 && section < kColumnCount ? QTr(kTitles[section]) : QVariant();
}

// Joins one part per engine, in the map's name order, with three spaces between parts; baidu with
// 12 links and 1 block gives "baidu 12 (blocked 1)". Blocked and unread counts show only when
// above zero, and the link count includes neither.
QString CountsText(const std::map<QString, ResultsModel::EngineCount>& counts) {
  QStringList parts;
  for (const auto& [engine, count] : counts) {
    QString part = engine + QLatin1Char(' ') + QString::number(count.links);
    if (count.blocks > 0) {
      part += QTr(" (blocked %1)").arg(count.blocks);
    }
    if (count.unread > 0) {
      part += QTr(" (unread %1)").arg(count.unread);
    }
    parts << part;
  }
  return parts.join(QStringLiteral("   "));
}

ResultsWindow::ResultsWindow(std::string outputPath, std::function<void(const QUrl&)> openUrl,
                             QWidget* parent)
    : QWidget(parent, Qt::Window),
      outputPath_(std::move(outputPath)),
      openUrl_(std::move(openUrl)) {
  setObjectName(QStringLiteral("ResultsWindow"));
  setWindowTitle(QTr("Results"));
  resize(900, 520);

  model_ = new ResultsModel(this);
  filtered_ = new QSortFilterProxyModel(this);
  filtered_->setSourceModel(model_);
  // Key column -1 lets the filter text match in any column of a row.
  filtered_->setFilterKeyColumn(-1);
  filtered_->setFilterCaseSensitivity(Qt::CaseInsensitive);

  // Made in the order Tab follows: the filter, the table, the buttons.
  filterEdit_ = new QLineEdit(this);
  filterEdit_->setObjectName(QStringLiteral("ResultsFilter"));
  filterEdit_->setPlaceholderText(QTr("Filter"));
  filterEdit_->setClearButtonEnabled(true);
  connect(filterEdit_, &QLineEdit::textChanged, this, &ResultsWindow::SetFilter);

  countsLabel_ = new QLabel(this);
  countsLabel_->setObjectName(QStringLiteral("ResultsCounts"));
  countsLabel_->setTextFormat(Qt::PlainText);
  connect(model_, &ResultsModel::CountsChanged, this,
          [this] { countsLabel_->setText(CountsText(model_->Counts())); });

  // BuildTopRow lays out filterEdit_, so the edit must already exist; the three builders set
  // table_, talliesTable_ and progressBar_, which the layout below adds.
  BuildLinkTable();
  QLayout* top = BuildTopRow();
  BuildTallies();

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(table_, 1);
  layout->addWidget(countsLabel_);
  layout->addWidget(talliesTable_);
  layout->addWidget(progressBar_);
}

// The table of links, through the filter.
void ResultsWindow::BuildLinkTable() {
  table_ = new QTableView(this);
  table_->setObjectName(QStringLiteral("ResultsTable"));
  table_->setModel(filtered_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setWordWrap(false);
  table_->verticalHeader()->hide();
  // Fixed row heights and column widths: nothing is measured over all rows
  // when a batch arrives.
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Each row is a text line plus 6 pixels high, fixed, so no row is ever measured.
  table_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  table_->horizontalHeader()->setStretchLastSection(true);
  // Widths for time, engine, address and page; link keeps the default width, and the title, the
  // last section, stretches to fill the rest.
  const int widths[] = {70, 110, 170, 40};
  for (int column = 0; column < 4; ++column) {
    table_->setColumnWidth(column, widths[column]);
  }
  connect(table_, &QTableView::doubleClicked, this,
          [this](const QModelIndex& index) { OpenRow(index.row()); });
  // The copy key sequence runs the same CopySelection as the Copy button.
  auto* copyShortcut = new QShortcut(QKeySequence::Copy, table_);
  connect(copyShortcut, &QShortcut::activated, this, &ResultsWindow::CopySelection);
}

// The filter and the buttons beside it.
QLayout* ResultsWindow::BuildTopRow() {
  auto* copyButton = new QPushButton(QTr("Copy"), this);
  copyButton->setObjectName(QStringLiteral("ResultsCopy"));
  connect(copyButton, &QPushButton::clicked, this, &ResultsWindow::CopySelection);
  auto* fileButton = new QPushButton(QTr("Open so.txt"), this);
  fileButton->setObjectName(QStringLiteral("ResultsOpenFile"));
  connect(fileButton, &QPushButton::clicked, this, &ResultsWindow::OpenOutputFile);
  auto* folderButton = new QPushButton(QTr("Open the folder"), this);
  folderButton->setObjectName(QStringLiteral("ResultsOpenFolder"));
  connect(folderButton, &QPushButton::clicked, this, &ResultsWindow::OpenOutputFolder);

  auto* top = new QHBoxLayout;
  top->addWidget(filterEdit_, 1);
  top->addWidget(copyButton);
  top->addWidget(fileButton);
  top->addWidget(folderButton);
  return top;
}

// What each engine gave, a row per engine and a column per count, and the
// bar of the addresses done.
void ResultsWindow::BuildTallies() {
  // One column for the engine and one per tally column, in TallyColumns order; UpdateTallies fills
  // column c + 1 with TallyValue(tally, c).
  talliesTable_ = new QTableWidget(0, static_cast<int>(TallyColumns().size()) + 1, this);
  talliesTable_->setObjectName(QStringLiteral("ResultsTallies"));
  QStringList headings{QTr("Engine")};
  for (const TallyColumn& column : TallyColumns()) {
    headings << QString::fromUtf8(column.caption.data(), static_cast<int>(column.caption.size()));
  }
  talliesTable_->setHorizontalHeaderLabels(headings);
  talliesTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  talliesTable_->setSelectionMode(QAbstractItemView::NoSelection);
  talliesTable_->verticalHeader()->hide();
  talliesTable_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // The height is capped at six times a text line plus 8 pixels, so the link table, which has
  // stretch 1, keeps the rest of the window.
  talliesTable_->setMaximumHeight(6 * (fontMetrics().height() + 8));
  progressBar_ = new QProgressBar(this);
  progressBar_->setObjectName(QStringLiteral("ResultsProgress"));
  // A 0..1 range at value 0 shows an empty bar with the no-job text until ShowTallies sets real
  // numbers.
  progressBar_->setRange(0, 1);
  progressBar_->setValue(0);
  progressBar_->setFormat(QTr("No job yet"));
}

int ResultsWindow::VisibleRows() const { return filtered_->rowCount(); }

void ResultsWindow::SetFilter(const QString& text) {
  // When called from code with new text, it only updates the edit; the edit's textChanged calls
  // back here with equal text, which then sets the filter, so the edit and the filter always agree
  // and the filter is applied once.
  if (filterEdit_->text() != text) {
    filterEdit_->setText(text);  // comes back here through textChanged
    return;
  }
  filtered_->setFilterFixedString(text);
}

bool ResultsWindow::OpenRow(int visibleRow) {
  // A visible row beyond the filtered rows maps to an invalid index, so nothing is opened.
  const QModelIndex source = filtered_->mapToSource(filtered_->index(visibleRow, 0));
  if (!source.isValid()) {
    return false;
  }
  // A page that could not be read opens where it was kept, to be looked at
  // and tried again.
  const ResultsModel::Row& row = model_->RowAt(source.row());
  if (row.unread && !row.savedPage.isEmpty()) {
    // absolutePath gives the folder of the saved page, not the file, so the folder is what opens.
    openUrl_(QUrl::fromLocalFile(QFileInfo(row.savedPage).absolutePath()));
    return true;
  }
  // Links come from result pages: the same rule as for the promotion
  // panel's network text decides what may be opened.
  const std::optional<QUrl> url = WebAddressToOpen(row.link.toStdString());
  if (!url) {
    return false;
  }
  openUrl_(*url);
  return true;
}

QString ResultsWindow::CopySelection() {
  std::set<int> rows;
  // selectedIndexes gives one index per selected cell; the set keeps each model row once and
  // orders the rows as they arrived, not as the view sorts them.
  for (const QModelIndex& index : table_->selectionModel()->selectedIndexes()) {
    rows.insert(filtered_->mapToSource(index).row());
  }
  QStringList lines;
  for (const int row : rows) {
    lines << model_->RowText(row);
  }
  QString text = lines.join(QLatin1Char('\n'));
  // With nothing selected, the clipboard is left as it was and an empty string is returned;
  // otherwise each line, the last one too, ends with a newline.
  if (!text.isEmpty()) {
    text += QLatin1Char('\n');
    QApplication::clipboard()->setText(text);
  }
  return text;
}

namespace {

// Resolves against the current directory; if that fails, the path is used as given so that
// something is still opened.
std::filesystem::path Absolute(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? std::filesystem::path(path) : absolute;
}

}  // namespace

// Wraps the worded time left for the progress bar's text.
QString TimeLeftText(double seconds) { return QString::fromStdString(TimeLeftWords(seconds)); }

void ResultsWindow::ShowTallies(std::uint64_t job, const std::vector<EngineTally>& engines,
                                const JobProgress& progress) {
  // A job's later report replaces its earlier one, so nothing is added twice; all jobs of the run
  // are then summed afresh.
  tallies_[job] = {engines, progress};
  UpdateTallies();
}

void ResultsWindow::UpdateTallies() {
  // Engines by name, in the order they were first met.
  std::vector<EngineTally> sums;
  std::int64_t done = 0;
  std::int64_t total = 0;
  double secondsLeft = -1;
  // Sums every job's tallies per engine; a linear search by name keeps the sums in first-met
  // order, and the caption comes from the first job that had the engine.
  for (const auto& [job, tallies] : tallies_) {
    for (const EngineTally& tally : tallies.engines) {
      auto sum = std::find_if(sums.begin(), sums.end(),
                              [&](const EngineTally& s) { return s.name == tally.name; });
      if (sum == sums.end()) {
        EngineTally empty;
        empty.name = tally.name;
        empty.caption = tally.caption;
        sum = sums.insert(sums.end(), empty);
      }
      sum->addresses += tally.addresses;
      sum->pages += tally.pages;
      sum->linksSeen += tally.linksSeen;
      sum->linksPassed += tally.linksPassed;
      sum->linksAppended += tally.linksAppended;
      sum->skippedKnown += tally.skippedKnown;
      sum->skippedPerHost += tally.skippedPerHost;
      sum->unreadPages += tally.unreadPages;
      sum->blocks += tally.blocks;
      sum->entries.insert(sum->entries.end(), tally.entries.begin(), tally.entries.end());
      // Failure reasons merge the same way: a new reason is appended, and a known one has its
      // count raised.
      for (const auto& [reason, count] : tally.failures) {
        auto known = std::find_if(sum->failures.begin(), sum->failures.end(),
                                  [&](const auto& f) { return f.first == reason; });
        if (known == sum->failures.end()) {
          sum->failures.emplace_back(reason, count);
        } else {
          known->second += count;
        }
      }
    }
    done += tallies.progress.addressesDone;
    total += tallies.progress.addressesTotal;
    // Jobs run side by side: the last one to finish decides.
    if (tallies.progress.addressesDone < tallies.progress.addressesTotal) {
      // secondsLeft stays -1 when every job is done, and then no time left is shown.
      secondsLeft = std::max(secondsLeft, tallies.progress.secondsLeft);
    }
  }

  // Setting the row count drops rows beyond the engines now summed and keeps the existing items,
  // which the helper below reuses.
  talliesTable_->setRowCount(static_cast<int>(sums.size()));
  const std::size_t columns = TallyColumns().size();
  for (std::size_t row = 0; row < sums.size(); ++row) {
    const EngineTally& tally = sums[row];
    const auto set = [&](std::size_t column, const QString& text, Qt::Alignment alignment) {
      QTableWidgetItem* item = talliesTable_->item(static_cast<int>(row), static_cast<int>(column));
      // An item is made only for a cell that has none yet, so an update changes texts in place.
      if (item == nullptr) {
        item = new QTableWidgetItem;
        talliesTable_->setItem(static_cast<int>(row), static_cast<int>(column), item);
      }
      item->setText(text);
      item->setTextAlignment(alignment | Qt::AlignVCenter);
      return item;
    };
    // Through a pool, what went through each entry.
    set(0, QString::fromStdString(Tr("%1 (%2)", {tally.caption, tally.name})), Qt::AlignLeft)
        ->setToolTip(QString::fromStdString(EntryTallyLines(tally)).trimmed());
    // Column c of the sums is TallyColumns()[c]; only the column keyed failedPages gets
    // FailureReasons as its tooltip, and the others are set to an empty one, which clears any
    // earlier text.
    for (std::size_t c = 0; c < columns; ++c) {
      QTableWidgetItem* item = set(c + 1, QString::number(TallyValue(tally, c)), Qt::AlignRight);
      // The failed pages name their reasons.
      item->setToolTip(TallyColumns()[c].key == "failedPages"
                           ? QString::fromStdString(FailureReasons(tally))
                           : QString());
    }
  }

  // The range is the total, clamped to 1..INT_MAX: a run with 0 addresses still gets range 1, so
  // the bar does not show the busy state that a 0..0 range gives; the value is clamped to the
  // range as well.
  const int range = static_cast<int>(
      std::min<std::int64_t>(std::max<std::int64_t>(total, 1), std::numeric_limits<int>::max()));
  progressBar_->setRange(0, range);
  progressBar_->setValue(static_cast<int>(std::min<std::int64_t>(done, range)));
  QString format = QTr("%1 / %2 addresses").arg(done).arg(total);
  // Time left is added only while addresses remain and some unfinished job gave an estimate.
  if (done < total && secondsLeft >= 0) {
    format += QTr(", time left: ") + TimeLeftText(secondsLeft);
  }
  progressBar_->setFormat(format);
}

void ResultsWindow::OpenOutputFile() {
  // Opens the output file as a local file URL, made absolute from the current directory.
  openUrl_(QUrl::fromLocalFile(QString::fromStdString(Absolute(outputPath_).string())));
}

void ResultsWindow::OpenOutputFolder() {
  // The parent of the absolute path is the folder that holds the output file.
  openUrl_(
      QUrl::fromLocalFile(QString::fromStdString(Absolute(outputPath_).parent_path().string())));
}

}  // namespace keldwick
