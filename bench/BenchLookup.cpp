#include "BenchLookup.h"

#include "platform/CacheFactory.h"
#include "session/ArticleInfo.h"

namespace Bench {

QStringList lookupKeys()
{
    QStringList k;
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

} // namespace Bench
