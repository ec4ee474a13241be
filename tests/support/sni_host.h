#pragma once
// The desktop's side of a system tray, for tests: a StatusNotifierWatcher with a host
// registered, on a session bus the test names (Qt offers a tray only when it finds one there),
// and what a tray host reads of an item: its properties, its dbusmenu (GetLayout) and clicks
// on its entries (Event).
//
// Every call waits for its answer by running the calling thread's event loop, so the item may
// live in this very thread or in another process alike. The watcher answers from a thread of
// its own: Qt asks it synchronously.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zyq::testing {

// Runs the calling thread's event loop in steps of `step_ms` until `done` holds; false after
// the limit.
bool spin_until(const std::function<bool()>& done, int limit_ms = 10000, int step_ms = 5);

struct SniMenuEntry {
    int id = 0;
    QString label;
    bool enabled = true;
    bool has_shortcut = false;
};

class SniHost {
public:
    // Registers the watcher on the bus at `bus_address`; ok() says whether that worked.
    explicit SniHost(const QString& bus_address);
    ~SniHost();
    SniHost(const SniHost&) = delete;
    SniHost& operator=(const SniHost&) = delete;

    bool ok() const;

    // The bus name of the first item that registered, once one has (empty after the limit).
    // The other calls talk to that item.
    QString wait_for_item(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // A property of the item's org.kde.StatusNotifierItem interface; invalid on an error.
    QVariant item_property(const QString& name);
    // The menu's entries in order, depth first.
    std::vector<SniMenuEntry> menu();
    QStringList labels();
    // The id of the entry with this label; -1 when there is none.
    int id_of(const QString& label);
    // A click on the entry, as a tray host sends it; does not wait for the item.
    void click(int id);
    // The 16 x 16 image of IconPixmap as RGBA rows top to bottom; empty when there is none.
    std::vector<uint8_t> icon_rgba();
    QString tooltip_title();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace zyq::testing
