#pragma once

#include <QString>
#include <QVariantList>

#include <array>
#include <functional>

// The lookup module of the supplier and customer searches: it runs a search, keeps
// its hit rows, and holds the number a search hands back to its caller. Its two
// searches with the criteria of the open window, getlnrsu and getknrsu, stand beside
// their windows (FMLnrsu.h, FMKnrsu.h).

// One row of a search as the server sends it; name and street are converted for
// display when the list shows their row.
struct PartnerHit
{
    QString number;
    QString shortName;
    QString name;
    QString postcode;
    QString street;
};

namespace KorvelSu {
// A search never reads more rows than this.
inline constexpr int kMaxPartnerHits = 500;
} // namespace KorvelSu

// Rows live at indices 1..kMaxPartnerHits; index 0 stays empty. The stores are
// overwritten by each search, never cleared; the list's row count says how many
// rows are current.
using PartnerHitStore = std::array<PartnerHit, KorvelSu::kMaxPartnerHits + 1>;

extern PartnerHitStore supplierHits;
extern PartnerHitStore customerHits;

// The number picked by a double click in the supplier or customer search. Callers set
// it to "" before they open the search, so "" afterwards means no choice.
extern QString chosenSupplier;
extern QString chosenCustomer;

// The fourth search parameter of the supplier search: the account of an entry
// "account | name", with the blank before the bar; "" for the empty entry.
QString collectiveAccountOf(const QString &entry);
// The fourth search parameter of the customer search: the first two characters of
// the entry (a one-character group keeps its blank).
QString customerGroupOf(const QString &entry);

// Runs KV.Windows KkrSuche with args and, only when the whole search succeeded, puts
// the rows into store from index 1 and hands the new row count to showRows (the
// window's list). A failure is reported and leaves store and list as they were, so the
// list never mixes the rows of two searches. logSource names the routine in the
// program log; operation is the text of the error report.
void runPartnerSearch(const QVariantList &args, PartnerHitStore &store,
                      const std::function<void(int rows)> &showRows, const QString &logSource,
                      const QString &operation);
