/*
 * Builds the benchmarks' test data and runs a private korvel-server. captureLine is the one source
 * of scan lines, which captureFile and transferFile format. The 1252 table codecs are built from
 * CodePage once per process. Server starts the program on a port the system chooses and reads that
 * port from its first output line, so port, setFault and connectionString only work after start.
 * logIn then gives the process a ticket for that server.
 */
#include "BenchSupport.h"

#include "platform/CacheFactory.h"

#include "platform/CodePage.h"
#include "protocol/FrameReader.h"
#include "protocol/Wire.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>

#include <array>
#include <csignal>
#include <sys/prctl.h>

namespace Bench {

namespace {

// The EAN-13 of demo article 10001 + index, as the demo data makes it.
QString demoEan(int index)
{
    // Twelve digits: the fixed prefix, then index + 1 in five digits. The EAN-13 check digit
    // follows, with weights 1 and 3 alternating. Index 0 gives 400638100001, weighted sum 53,
    // check digit (10 − 3) % 10 = 7.
    const QString twelve = QStringLiteral("4006381%1").arg(index + 1, 5, 10, QLatin1Char('0'));
    int sum = 0;
    for (int i = 0; i < 12; ++i)
        sum += (twelve.at(i).unicode() - '0') * (i % 2 == 0 ? 1 : 3);
    return twelve + QString::number((10 - sum % 10) % 10);
}

QString captureLine(int i)
{
    // Every 1,000th line (i = 999, 1999, …) is a text with an umlaut, e.g. "Käse 999;5". Other
    // lines cycle over 300 demo articles, every third one given as its EAN; i = 3 gives the EAN of
    // article 10004 with quantity 4.
    if (i % 1000 == 999)
        return QStringLiteral("Käse %1;%2").arg(i).arg(i % 5 + 1);
    const int article = i % 300;
    const QString code = i % 3 == 0 ? demoEan(article) : QString::number(10001 + article);
    return QStringLiteral("%1;%2").arg(code).arg(i % 7 + 1);
}

} // namespace

QByteArray captureFile(int lines)
{
    QString text;
    text.reserve(qsizetype(lines) * 18);
    for (int i = 0; i < lines; ++i)
        text += captureLine(i) + QStringLiteral("\r\n");
    QByteArray bytes;
    CodePage::encode1252(text, &bytes);
    return bytes;
}

QByteArray transferFile(int lines)
{
    QString text;
    text.reserve(qsizetype(lines) * 40);
    for (int i = 0; i < lines; ++i) {
        const QString scan = captureLine(i);
        // The scan's code and quantity are split at its first semicolon and passed to one
        // multi-argument arg, which fills %2 and %3 in a single pass.
        const qsizetype semicolon = scan.indexOf(QLatin1Char(';'));
        text += QStringLiteral("%1;20260105;MDE01;%2;%3\r\n")
                    .arg(i + 1)
                    .arg(scan.left(semicolon), scan.mid(semicolon + 1));
    }
    QByteArray bytes;
    CodePage::encode1252(text, &bytes);
    return bytes;
}

QString serverListText(qsizetype bytes)
{
    static const char *const names[] = {"M}LLER", "SCHR\\DER", "K[SE", "Wei~wurst", "Gr}n", "B{ckerei"};
    QString text;
    // Items are added until the text reaches `bytes` and then cut to exactly that length, so the
    // last item is usually incomplete; a `bytes` of 0 gives an empty text.
    for (int i = 0; text.size() < bytes; ++i) {
        if (i > 0)
            text += QLatin1Char('`');
        text += QStringLiteral("%1|%2 %3|Hafenstra~e %4")
                    .arg(70001 + i)
                    .arg(QLatin1String(names[i % 6]))
                    .arg(i % 97)
                    .arg(i % 40);
    }
    text.truncate(bytes);
    return text;
}

QString decode1252Table(const QByteArray &bytes)
{
    // Built once per process from the first UTF-16 unit that each byte decodes to; the output has
    // one character per input byte.
    static const std::array<char16_t, 256> table = [] {
        std::array<char16_t, 256> t{};
        for (int b = 0; b < 256; ++b)
            t[size_t(b)] = CodePage::decode1252(QByteArray(1, char(b))).at(0).unicode();
        return t;
    }();
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = table[uchar(bytes[i])];
    return text;
}

QByteArray encode1252Table(const QString &text)
{
    // A reverse table over all 65,536 UTF-16 units. A unit that no byte decodes to stays 0, and
    // when two bytes decode to the same unit, the higher byte wins.
    static const std::array<uchar, 65536> table = [] {
        std::array<uchar, 65536> t{};
        for (int b = 0; b < 256; ++b)
            t[CodePage::decode1252(QByteArray(1, char(b))).at(0).unicode()] = uchar(b);
        return t;
    }();
    QByteArray bytes(text.size(), Qt::Uninitialized);
    const char16_t *in = reinterpret_cast<const char16_t *>(text.constData());
    for (qsizetype i = 0; i < text.size(); ++i)
        bytes[i] = char(table[in[i]]);
    return bytes;
}

qint64 statusKiB(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

Server::Server() = default;

Server::~Server()
{
    // Asks the server to end and kills it if it has not exited after 10 s. It then waits up to 5 s
    // more.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(10000))
            m_process->kill();
        m_process->waitForFinished(5000);
    }
}

bool Server::start(QString *error, const QStringList &extraArguments)
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // PR_SET_PDEATHSIG, set in the child, has the kernel kill the server when its parent dies, so
    // a crashed bench leaves no server behind.
    m_process->setChildProcessModifier([]() { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // Port 0 lets the system pick a free port. stderr goes on to the bench's own, and stdout is
    // kept for the ready line.
    m_process->start(QStringLiteral(KORVEL_SERVER_PROGRAM),
                     QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                 QStringLiteral("--data"), m_dir.path(), QStringLiteral("--demo"),
                                 QStringLiteral("--test-classes"), QStringLiteral("--allow-faults")} +
                         extraArguments);
    const QDeadlineTimer deadline(60000);
    while (!m_process->canReadLine()) {
        if (deadline.hasExpired() ||
            !m_process->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            if (m_process->canReadLine())
                break;
            *error = QStringLiteral("korvel-server did not get ready");
            return false;
        }
    }
    static const QRegularExpression ready(QStringLiteral("bereit auf (\\S+):(\\d+),"));
    const QRegularExpressionMatch m = ready.match(QString::fromUtf8(m_process->readLine()));
    if (!m.hasMatch()) {
        *error = QStringLiteral("unexpected first line of korvel-server");
        return false;
    }
    m_port = quint16(m.captured(2).toUInt());
    return true;
}

bool Server::setFault(const QJsonObject &fault)
{
    QJsonObject request = Wire::request(1, Wire::Ops::Fault);
    Wire::put(request, Wire::Fields::Action, QStringLiteral("set"));
    Wire::put(request, Wire::Fields::Fault, fault);
    // Each fault uses a new connection, and every wait (the connect and each read) has its own 10
    // s limit.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_port);
    if (!socket.waitForConnected(10000))
        return false;
    socket.write(*Wire::encode(request));
    FrameReader reader;
    while (!reader.hasFrame()) {
        if (!socket.waitForReadyRead(10000) || !reader.feed(socket.readAll()))
            return false;
    }
    const std::optional<QJsonObject> answer = Wire::decode(*reader.next());
    // True only for an answer that decodes and whose error field is missing or an empty object.
    return answer && answer->value(QLatin1String(Wire::Error)).toObject().isEmpty();
}

QString Server::connectionString() const
{
    return QStringLiteral("cn_iptcp:127.0.0.1[%1]:KORVEL").arg(m_port);
}

QString Server::namespaceFile() const
{
    return m_dir.filePath(QStringLiteral("namespaces/KORVEL.db"));
}

bool logIn(CacheFactory &factory, const QString &password)
{
    try {
        // Finds the user code by password first (first row, column 1) and closes that search. It
        // then reads the person's Passwort to confirm. An empty code or a ServerError gives false.
        std::unique_ptr<ResultSet> search =
            factory.OpenResultSet(QStringLiteral("KV.ParPersEdv"), QStringLiteral("UserViaPasswort"));
        search->Execute({password, QStringLiteral("1"), QString()});
        const QString code = search->Next() ? search->GetData(1) : QString();
        search->Close();
        if (code.isEmpty())
            return false;
        std::unique_ptr<ServerObject> person =
            factory.OpenId(QStringLiteral("KV.ParPersEdv"), QStringLiteral("1||") + code);
        const bool proved = person->property(QStringLiteral("Passwort")).toString() == password;
        person->sys_Close();
        return proved;
    } catch (const ServerError &) {
        return false;
    }
}

} // namespace Bench
