// Test.Notiz: a small persistent class for the tests of the factory (objects by id,
// properties, storing, by-reference arguments, result sets, server-side failures).
// Registered only with --test-classes.

#include "server/ClassRegistry.h"
#include "server/Namespace.h"
#include "server/Sql.h"

#include <QSqlQuery>
#include <QVariant>

// Registers Test.Notiz with its test_notiz table. Firma and Text are persistent properties, read
// by load and written by save.
void registerTestNotiz(ClassRegistry &registry)
{
    // Returns nullopt when no row has the id; otherwise returns both properties from the row.
    Loader load = [](StorageCall &call, const QString &id) -> std::optional<Properties> {
        QSqlQuery q = Sql::exec(call.ns.database(),
                                QStringLiteral("SELECT firma, text FROM test_notiz WHERE id = ?"), {id});
        if (!q.next())
            return std::nullopt;
        return Properties{{QStringLiteral("Firma"), q.value(0).toString()},
                          {QStringLiteral("Text"), q.value(1).toString()}};
    };
    // A non-empty id updates only the text of that row, and Firma stays as stored. An empty id
    // creates a row and returns its new id.
    Saver save = [](StorageCall &call, const QString &id, const Properties &p) -> QString {
        const QString company = p.value(QStringLiteral("Firma"));
        // Without a company no note can be numbered, so the save fails with code 7001.
        if (company.isEmpty())
            throw CallFailure{7001, QStringLiteral("Firma fehlt.")};
        QSqlDatabase &db = call.ns.database();
        if (!id.isEmpty()) {
            Sql::exec(db, QStringLiteral("UPDATE test_notiz SET text = ? WHERE id = ?"),
                      {p.value(QStringLiteral("Text")), id});
            return id;
        }
        // The next number is counted per company as the highest number plus one. A company with no
        // notes starts at 1, and notes 1 and 2 give 3.
        QSqlQuery next = Sql::exec(
            db, QStringLiteral("SELECT COALESCE(MAX(nummer), 0) + 1 FROM test_notiz WHERE firma = ?"),
            {company});
        const qint64 number = next.next() ? next.value(0).toLongLong() : 1;
        // Company "1" with number 3 gives the id "1||3".
        const QString newId = company + QStringLiteral("||") + QString::number(number);
        Sql::exec(db, QStringLiteral("INSERT INTO test_notiz (id, firma, nummer, text) VALUES (?, ?, ?, ?)"),
                  {newId, company, number, p.value(QStringLiteral("Text"))});
        return newId;
    };

    registry.add(QStringLiteral("Test.Notiz"))
        .schema([](Namespace &ns) {
            Sql::exec(ns.database(),
                      QStringLiteral("CREATE TABLE IF NOT EXISTS test_notiz (id TEXT PRIMARY KEY, "
                                     "firma TEXT NOT NULL, nummer INTEGER NOT NULL, text TEXT NOT NULL)"));
        })
        .persistent({QStringLiteral("Firma"), QStringLiteral("Text")}, load, save)
        .editableBy()
        .method(QStringLiteral("Echo"), [](MethodCall &call) { return call.arg(0); })
        // Swaps its two arguments in place (by reference).
        .method(QStringLiteral("Tausch"),
                [](MethodCall &call) {
                    // Pads the arguments to two so the swap always has both items. One argument
                    // "a" becomes "" and "a".
                    while (call.args.size() < 2)
                        call.args.append(QString());
                    call.args.swapItemsAt(0, 1);
                    return QString();
                })
        .method(QStringLiteral("Fehler"),
                [](MethodCall &call) -> QString {
                    // Throws with the code from the first argument and the text from the second; a
                    // code that is not a number becomes 0 through toInt.
                    throw CallFailure{call.arg(0).toInt(), call.arg(1)};
                })
        // Liste(company): id and text of the company's notes, oldest first.
        .query(QStringLiteral("Liste"), [](QueryCall &call) {
            // Oldest first holds because each new note of a company gets a higher nummer.
            QSqlQuery q =
                Sql::exec(call.ns.database(),
                          QStringLiteral("SELECT id, text FROM test_notiz WHERE firma = ? ORDER BY nummer"),
                          {call.arg(0)});
            std::vector<QStringList> rows;
            while (q.next())
                rows.push_back({q.value(0).toString(), q.value(1).toString()});
            return rows;
        });
}
