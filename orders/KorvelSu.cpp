#include "orders/KorvelSu.h"

#include "session/Connection.h"
#include "session/ProgramLog.h"
#include "session/ServerWork.h"
#include "session/SessionValues.h"
#include "session/TextConversion.h"

#include <vector>

PartnerHitStore supplierHits;
PartnerHitStore customerHits;
QString chosenSupplier;
QString chosenCustomer;

QString collectiveAccountOf(const QString &entry)
{
    const qsizetype bar = entry.indexOf(QLatin1Char('|'));
    return bar < 0 ? entry : entry.left(bar);
}

QString customerGroupOf(const QString &entry)
{
    return entry.left(2);
}

void runPartnerSearch(const QVariantList &args, PartnerHitStore &store,
                      const std::function<void(int rows)> &showRows, const QString &logSource,
                      const QString &operation)
{
    WriteLog(logSource, QStringLiteral("Start"));
    // Read into a buffer first: a search that fails half-way must not leave the list
    // showing a mix of old and new rows.
    std::vector<PartnerHit> rows;
    ServerWork work(operation);
    try {
        // The window's button has already set the hourglass.
        work.begin();
        std::unique_ptr<ResultSet> result =
            work.connection().OpenResultSet(QStringLiteral("KV.Windows"), QStringLiteral("KkrSuche"));
        result->Execute(args);
        while (rows.size() < size_t(KorvelSu::kMaxPartnerHits) && result->Next()) {
            PartnerHit hit;
            hit.number = result->GetData(1);
            hit.shortName = result->GetData(2);
            // Name and street stay in the server's form until their row is shown.
            hit.name = result->GetData(3);
            hit.postcode = result->GetData(4);
            hit.street = result->GetData(5);
            rows.push_back(std::move(hit));
        }
        CloseServerObject(result);
        work.end();
    } catch (const std::exception &caught) {
        work.fail(caught);
        WriteLog(logSource, QStringLiteral("Ende mit Fehler"), QString(), 0);
        return;
    }

    for (size_t i = 0; i < rows.size(); ++i)
        store[i + 1] = std::move(rows[i]);
    // One reset of the list's model: it asks for the rows it shows.
    showRows(static_cast<int>(rows.size()));
    WriteLog(logSource, QStringLiteral("Ende"));
}
