/*
 * Runs the article-lookup and partner-search benchmarks both through the server and as plain SQL
 * on its SQLite namespace file, so the two can be compared. onNamespaceFile supplies the direct
 * path as a RunStatement, which lookupStatements and partnerStatement call in every iteration.
 * lookupCall and partnerResultSet go through CacheFactory instead. Each body marks the run skipped
 * when the answer or row count is not the expected one.
 */
#include "BenchLookup.h"

#include "orders/KorvelSu.h"
#include "platform/CacheFactory.h"
#include "session/ArticleInfo.h"

#include <QSqlDatabase>

namespace Bench {

void onNamespaceFile(const Server &server, const std::function<void(const RunStatement &run)> &body)
{
    const QString name = QStringLiteral("direct");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(server.namespaceFile());
        // Opened read-only. The busy timeout of 5000 ms lets a statement wait while the running
        // server holds a lock, instead of failing at once.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        db.open();
        body([&db](const QString &statement, const QVariantList &binds) {
            QSqlQuery q(db);
            q.prepare(statement);
            for (const QVariant &value : binds)
                q.addBindValue(value);
            q.exec();
            return q;
        });
    }
    QSqlDatabase::removeDatabase(name);
}

QStringList lookupKeys()
{
    QStringList k;
    // The keys run from "10001" up to "11000".
    for (int i = 0; i < LookupKeys; ++i)
        k.append(QString::number(10001 + i));
    return k;
}

void lookupCall(benchmark::State &state, const Server &server)
{
    CacheFactory factory;
    if (!factory.Connect(server.connectionString())) {
        state.SkipWithError(qPrintable(factory.lastError()));
        return;
    }
    std::unique_ptr<ServerObject> tarvok = factory.New(QStringLiteral("Tarvok.Main"));
    const QVariantList args{QStringLiteral("1"), ArticleInfo::keyList(lookupKeys())};
    for (auto _ : state) {
        const QList<ArticleInfo> infos =
            ArticleInfo::fromAnswer(tarvok->call(QStringLiteral("ArtikelInfo"), args).toString());
        if (infos.size() != LookupKeys)
            state.SkipWithError("not 1,000 answers");
    }
}

void lookupStatements(benchmark::State &state, const RunStatement &run)
{
    const QStringList all = lookupKeys();
    for (auto _ : state) {
        int rows = 0;
        // The 1,000 keys run as two statements of 500 each. Each statement binds the company "1"
        // and then its chunk twice, once for the nummer list and once for the ean list, 1,001
        // values in all.
        for (qsizetype from = 0; from < all.size(); from += 500) {
            const QStringList chunk = all.mid(from, 500);
            // For a chunk of 500 this is "(?,?,…,?)" with 500 marks, used for both IN lists.
            const QString in = QLatin1Char('(') +
                               QStringList(chunk.size(), QStringLiteral("?")).join(QLatin1Char(',')) +
                               QLatin1Char(')');
            QVariantList binds{QStringLiteral("1")};
            for (int twice = 0; twice < 2; ++twice) {
                for (const QString &key : chunk)
                    binds.append(key);
            }
            QSqlQuery q = run(QStringLiteral("SELECT nummer, ean, name, aktiv, acod, regal, vkpreis, inhalt, "
                                             "grundeinheit FROM artikel WHERE firma = ? AND (nummer IN ") +
                                  in + QStringLiteral(" OR ean IN ") + in + QLatin1Char(')'),
                              binds);
            while (q.next()) {
                // All 9 columns are converted to text; DoNotOptimize keeps these conversions from
                // being dropped.
                for (int c = 0; c < 9; ++c)
                    benchmark::DoNotOptimize(q.value(c).toString());
                ++rows;
            }
        }
        if (rows == 0)
            state.SkipWithError("no rows");
    }
}

void partnerStatement(benchmark::State &state, const QString &leadingNumber, const RunStatement &run)
{
    // leadingNumber is pasted into ORDER BY as SQL text, not bound. The prefix test binds the
    // search term twice, once for its length and once for the comparison.
    const QString statement = QStringLiteral("SELECT nummer, kurzname, name, plz, strasse FROM lieferant "
                                             "WHERE firma = ? AND substr(suchbegriff, 1, length(?)) = ? "
                                             "ORDER BY suchbegriff, kurzname, %1, nummer")
                                  .arg(leadingNumber);
    for (auto _ : state) {
        QSqlQuery q = run(statement, {QStringLiteral("1"), QStringLiteral("MUEL"), QStringLiteral("MUEL")});
        int rows = 0;
        // Reading stops at kMaxPartnerHits rows even when the query has more, and the run is
        // flagged unless exactly that many came.
        while (rows < KorvelSu::kMaxPartnerHits && q.next()) {
            for (int c = 0; c < 5; ++c)
                benchmark::DoNotOptimize(q.value(c).toString());
            ++rows;
        }
        if (rows != KorvelSu::kMaxPartnerHits)
            state.SkipWithError("not 500 rows");
    }
}

void partnerResultSet(benchmark::State &state, const QString &connectionString)
{
    CacheFactory factory;
    if (!factory.Connect(connectionString)) {
        state.SkipWithError("no connection");
        return;
    }
    const QVariantList search{QStringLiteral("1"), QStringLiteral("L"), QStringLiteral("MÜL"), QString()};
    for (auto _ : state) {
        // The result set is opened, executed and closed in every iteration, so its setup is part
        // of the timing. Its columns are numbered from 1, so 1 to 5 are read.
        std::unique_ptr<ResultSet> result =
            factory.OpenResultSet(QStringLiteral("KV.Windows"), QStringLiteral("KkrSuche"));
        result->Execute(search);
        int rows = 0;
        while (rows < KorvelSu::kMaxPartnerHits && result->Next()) {
            for (int c = 1; c <= 5; ++c)
                benchmark::DoNotOptimize(result->GetData(c));
            ++rows;
        }
        result->Close();
        if (rows != KorvelSu::kMaxPartnerHits)
            state.SkipWithError("not 500 rows");
    }
}

} // namespace Bench
