// The "结果" window under load: 200,000 rows arrive in batches of 1,000, each
// posted from another thread to the window's event loop as a job's records
// are. Measures the time until every row is in the table and the longest
// time the event loop could not run meanwhile (how late a 1 ms timer fired
// at worst), once without a filter and once with one that keeps a tenth of
// the rows. Run headless: QT_QPA_PLATFORM=offscreen results_bench [ROWS]
// (ROWS, a multiple of 1,000, defaults to 200,000; bench/run.sh --quick
// gives fewer).
//
// Prints one JSON object per case:
//   {"case": "...", "rows": 200000, "append_ms": ..., "longest_block_ms": ...}
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>

#include "job/job_services.h"
#include "ui/results_window.h"

namespace {

constexpr int kDefaultRows = 200000;
constexpr int kBatch = 1000;

std::vector<keldwick::JobEvent> Batch(int first) {
  static const char* const kEngines[] = {"baidu", "sogou", "yahoo", "baidu-current", "bing-cn"};
  std::vector<keldwick::JobEvent> events(kBatch);
  for (int i = 0; i < kBatch; ++i) {
    const int row = first + i;
    keldwick::JobEvent& event = events[static_cast<std::size_t>(i)];
    event.unixTime = 1797472800 + row / 50;
    event.engine = kEngines[row % 5];
    event.address = "www.site" + std::to_string(row / 500) + ".example.com";
    event.page = 1 + row % 76;
    event.link = "http://bbs.forum" + std::to_string(row % 997) + ".example.net/thread-" +
                 std::to_string(row) + "-1-1.html?from=" + event.address;
    if (row % 10 == 0) event.link += "&marked";
  }
  return events;
}

void RunCase(const char* name, const QString& filter, int rows) {
  keldwick::ResultsWindow window("/tmp/so.txt", [](const QUrl&) {});
  window.SetFilter(filter);
  window.show();
  QApplication::processEvents();

  // The largest lateness of a 1 ms timer: how long the loop was held.
  QElapsedTimer clock;
  clock.start();
  qint64 lastTick = clock.nsecsElapsed();
  qint64 longestGap = 0;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(1);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    longestGap = std::max(longestGap, now - lastTick);
    lastTick = now;
  });
  ticker.start();

  // The producer posts a batch and waits until the window has taken it, as
  // a job's appends come one after another.
  std::binary_semaphore taken(0);
  const qint64 begin = clock.nsecsElapsed();
  qint64 end = begin;
  std::thread producer([&] {
    for (int first = 0; first < rows; first += kBatch) {
      QMetaObject::invokeMethod(
          &window,
          [&window, &taken, events = Batch(first)] {
            window.Append(events);
            taken.release();
          },
          Qt::QueuedConnection);
      taken.acquire();
    }
  });
  int batches = 0;
  QObject::connect(&window.Model(), &QAbstractItemModel::rowsInserted, [&] {
    if (++batches == rows / kBatch) {
      end = clock.nsecsElapsed();
      QApplication::exit(0);
    }
  });
  QApplication::exec();
  producer.join();
  ticker.stop();

  const double lateness = static_cast<double>(std::max<qint64>(0, longestGap - 1000000)) / 1e6;
  std::printf(
      "{\"case\": \"%s\", \"rows\": %d, \"visible\": %d, \"append_ms\": %.1f, "
      "\"longest_block_ms\": %.1f}\n",
      name, window.Model().rowCount(), window.VisibleRows(), static_cast<double>(end - begin) / 1e6,
      lateness);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  const long rows = argc > 1 ? std::strtol(argv[1], nullptr, 10) : kDefaultRows;
  if (rows < kBatch || rows > 10000000 || rows % kBatch != 0) {
    std::fprintf(stderr, "usage: results_bench [ROWS, a multiple of %d]\n", kBatch);
    return 2;
  }
  RunCase("no filter", QString(), static_cast<int>(rows));
  RunCase("filter", QStringLiteral("&marked"), static_cast<int>(rows));
  return 0;
}
