/*
 * Runs the server. start creates the storage and takes a shared storage lock. Under a setup lock
 * it then opens the audit, loads or creates the server key and opens every namespace, so schema
 * steps and key mismatches show up before anything listens. Then the listener hands over
 * connections, with TLS when encryption is on. Each admitted connection becomes a Job, kept in
 * m_jobs by its audit number and counted for its address until it signals finished. Namespaces
 * open on demand, are cached in m_namespaces and are prepared by the registered classes in one
 * transaction. stop closes the listener and waits for side work up to a timeout before it emits
 * stopped. shutDown, which the destructor also runs, lets the remaining work go, deletes the jobs
 * before the namespaces and closes the worker threads.
 */
#include "server/Server.h"

#include "protocol/ErrorNumbers.h"
#include "protocol/Wire.h"
#include "server/Credentials.h"
#include "server/Job.h"
#include "server/RefusalLog.h"
#include "server/ServerLog.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace {

// Whether a namespace depends on the key it was made with: it keeps the key's check
// value, or lookup keys of passwords (made before the check value existed). Data
// from before passwords were hashed depend on none.
bool madeWithKey(const QString &path)
{
    // Each check gets its own connection name, so repeated checks never collide in Qt's connection
    // registry.
    static QAtomicInteger<int> counter;
    const QString name = QStringLiteral("korvel-keycheck-%1").arg(counter.fetchAndAddRelaxed(1));
    bool made = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // Opened read-only, so the check neither creates the file nor changes anything in it.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000;QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery q(db);
            // A query on a table that does not exist fails, which counts as no. A stored check
            // value, or any personnel row with a non-empty suche column, counts as made with the
            // key.
            made = (q.exec(QStringLiteral("SELECT 1 FROM schluessel")) && q.next()) ||
                   (q.exec(QStringLiteral("SELECT 1 FROM personal WHERE suche <> '' LIMIT 1")) && q.next());
            // The query and the connection copy are released before removeDatabase, so the
            // connection is no longer in use when it is removed.
            q = QSqlQuery();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return made;
}

// A server that was just killed holds its PostgreSQL lock until the database notices.
constexpr int kLockWaitMs = 5000;
// A schema update of a large database may take a while.
constexpr int kSetupWaitMs = 600000;

} // namespace

Server::Server(ServerOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_addresses(m_options.limits, m_options.maxConnections),
      m_sideWork(std::make_unique<SideWork>(m_options.workers))
{
    // The classes are registered before any namespace opens, because openNamespace has them
    // prepare each namespace.
    registerServerClasses(m_classes);
    if (m_options.testClasses)
        registerTestClasses(m_classes);
}

Server::~Server()
{
    // shutDown does nothing when it already ran, so an earlier explicit call makes this one a
    // no-op.
    shutDown();
}

void Server::stop()
{
    // stop runs only once; later calls return at once.
    if (m_stopping)
        return;
    m_stopping = true;
    if (m_listener)
        m_listener->close();
    const int pending = m_sideWork->pending();
    if (pending == 0) {
        // Queued even when no work is pending, so stopped is emitted from the event loop after
        // stop has returned, not inside the caller.
        QMetaObject::invokeMethod(
            this, [this]() { stopWaiting(0); }, Qt::QueuedConnection);
        return;
    }
    ServerLog::waitingToStop(pending, m_options.stopTimeoutSeconds);
    // Whichever comes first, idle or the timeout, calls stopWaiting. m_stopped makes the later one
    // do nothing.
    connect(m_sideWork.get(), &SideWork::idle, this, [this]() { stopWaiting(0); });
    QTimer::singleShot(std::chrono::seconds(m_options.stopTimeoutSeconds), this, [this]() {
        if (m_stopped)
            return;
        // Their letGo write the states and answer; the wait must not end on the way.
        disconnect(m_sideWork.get(), &SideWork::idle, this, nullptr);
        // letGoAll answers how many pieces of work it let go, and stopWaiting logs that count as
        // work left.
        stopWaiting(m_sideWork->letGoAll(SideWork::Reason::Stopping));
    });
}

void Server::stopWaiting(int left)
{
    if (m_stopped)
        return;
    m_stopped = true;
    // Dropping the idle connection keeps a later idle signal from reaching this server.
    disconnect(m_sideWork.get(), &SideWork::idle, this, nullptr);
    if (left > 0)
        ServerLog::workLeft(left, m_options.stopTimeoutSeconds);
    // The last answers on their way, as far as the peers take them now.
    for (const auto &[number, job] : m_jobs)
        job->flush();
    Q_EMIT stopped();
}

int Server::shutDown()
{
    if (m_shutDown)
        return 0;
    m_shutDown = true;
    // Marks stopping as well, so a later stop() does nothing.
    m_stopping = true;
    if (m_listener)
        m_listener->close();
    // Work still under way is let go while its jobs are there to write its states.
    m_sideWork->letGoAll(SideWork::Reason::Stopping);
    // Jobs refer to the namespaces and the audit; they go first.
    const auto jobs = m_jobs;
    m_jobs.clear();
    for (const auto &[number, job] : jobs)
        delete job;
    // close answers how many threads did not end. That count is also shutDown's result.
    const int left = m_sideWork->close();
    if (left > 0)
        ServerLog::threadsLeft(left);
    // Namespaces go last, after every job that used them is deleted.
    m_namespaces.clear();
    return left;
}

bool Server::start(QString *error)
{
    const QString &dataDir = m_options.dataDir;
    // The storage must exist before the owner check and the lock. The lock is shared, so several
    // servers can serve the same database.
    if (!prepareStorage(error) || !DataFolder::checkOwner(dataDir, error) ||
        !m_lock.tryLock(*m_storage, QStringLiteral("korvel-server"), error, kLockWaitMs,
                        StorageLock::Mode::Shared))
        return false;
    // Servers starting together on one database make and update its schemas one after
    // the other; serving goes on side by side.
    if (!m_lock.lockSetup(error, kSetupWaitMs))
        return false;
    const bool ready = startData(error);
    // The setup lock is released whether or not startData succeeded, so a waiting server can go
    // on.
    m_lock.unlockSetup();
    return ready && listen(error);
}

bool Server::startData(QString *error)
{
    const QString &dataDir = m_options.dataDir;
    if (!DataFolder::create(dataDir, error))
        return false;
    // Each entry names a file or folder whose permissions were narrowed, and each is logged as a
    // warning.
    for (const QString &change : DataFolder::tightenModes(dataDir))
        ServerLog::warning(QStringLiteral("Rechte eingeschränkt (nur noch für den Server lesbar): ") +
                           change);
    if (!m_audit.open(*m_storage, error))
        return false;
    m_audit.setMaxRowLength(m_options.limits.maxAuditRowLength);
    const std::optional<QString> identity = m_audit.databaseIdentity(error);
    // Without the audit's database identity the start fails; prepareData is never reached.
    if (!identity)
        return false;
    m_databaseIdentity = *identity;
    // The key is loaded after the audit opens and before any namespace, because every namespace is
    // checked against it.
    if (!prepareData(error))
        return false;
    // Every namespace now: a schema step or a refusal shows at the start, not at the
    // first connect of a branch.
    QString why;
    const QStringList names = namespaceNames(&why);
    if (!why.isEmpty()) {
        *error = why;
        return false;
    }
    for (const QString &name : names) {
        // A namespace that fails to open stops the whole start.
        if (!nameSpace(name, error))
            return false;
    }
    if (m_options.demo) {
        const QString name = QStringLiteral("KORVEL");
        // In demo mode the demo namespace is created with demo data when it is not there yet.
        if (!names.contains(name) && !openNamespace(name, true, error))
            return false;
    }
    return true;
}

bool Server::listen(QString *error)
{
    // The listener is made before TLS is set up, because setUpTls hands its configuration to the
    // listener.
    m_listener = std::make_unique<Listener>(m_addresses, m_options.limits);
    if (encrypted() && !setUpTls(error))
        return false;
    connect(m_listener.get(), &Listener::readyConnection, this, &Server::onConnection);
    // When the address and port cannot be bound, start fails with the listener's own error text.
    if (!m_listener->listen(m_options.address, m_options.port)) {
        *error = QStringLiteral("%1:%2 lässt sich nicht belegen: %3")
                     .arg(m_options.address.toString())
                     .arg(m_options.port)
                     .arg(m_listener->errorString());
        return false;
    }
    return true;
}

bool Server::prepareStorage(QString *error)
{
    // The storage is made once; later calls keep the first one.
    if (m_storage)
        return true;
    m_storage = Storage::fromOptions(m_options, error);
    return m_storage.has_value();
}

bool Server::keyNeeded(const QStringList &names) const
{
    // Every namespace in a PostgreSQL database was made by a version that keeps the
    // key's check value.
    if (m_storage->isPostgres())
        return !names.isEmpty();
    // For SQLite each namespace file is opened read-only to check it. any_of stops at the first
    // file made with a key.
    return std::any_of(names.cbegin(), names.cend(), [this](const QString &name) {
        return madeWithKey(Namespace::filePath(m_options.dataDir, name));
    });
}

bool Server::prepareData(QString *error)
{
    // Runs once; a second call returns true at once.
    if (m_dataPrepared)
        return true;
    if (!prepareStorage(error))
        return false;
    const QString keyPath = m_options.keyPath();
    // A key made anew would not fit the namespaces there are: none would find a user.
    QString why;
    const QStringList names = namespaceNames(&why);
    if (!why.isEmpty()) {
        *error = why;
        return false;
    }
    // A missing key file is refused only when some namespace depends on a key. Otherwise a new key
    // is created below; for example, an empty data folder simply gets a fresh key.
    if (!QFileInfo::exists(keyPath) && keyNeeded(names)) {
        *error =
            QStringLiteral("Der Serverschlüssel %1 fehlt; die Namensräume in %2 brauchen den, mit dem sie "
                           "angelegt wurden (aus der Sicherung des Schlüssels zurückholen oder --key "
                           "richtig setzen).")
                .arg(keyPath, m_storage->isPostgres() ? m_storage->describe() : m_options.dataDir);
        return false;
    }
    if (!DataFolder::create(m_options.dataDir, error))
        return false;
    // An empty secret counts as failure.
    m_secret = Credentials::loadOrCreateSecret(keyPath, error);
    if (m_secret.isEmpty())
        return false;
    m_dataPrepared = true;
    return true;
}

QStringList Server::namespaceNames(QString *error) const
{
    return m_storage->namespaceNames(error);
}

Namespace *Server::createNamespace(const QString &name, QString *error)
{
    // The name is checked before the storage is touched, so an invalid name never reaches it.
    if (!Namespace::isValidName(name)) {
        *error =
            QStringLiteral("„%1“ ist kein gültiger Name für einen Namensraum: Großbuchstaben, Ziffern, %, _ "
                           "und -, am Anfang ein Buchstabe oder %, höchstens 64 Zeichen.")
                .arg(name);
        return nullptr;
    }
    if (!prepareStorage(error))
        return nullptr;
    // An existing name is refused with its own message here.
    if (m_storage->namespaceExists(name)) {
        *error = QStringLiteral("Den Namensraum %1 gibt es schon.").arg(name);
        return nullptr;
    }
    return openNamespace(name, true, error);
}

bool Server::setUpTls(QString *error)
{
    if (!QSslSocket::supportsSsl()) {
        *error = QStringLiteral("TLS ist nicht verfügbar (OpenSSL fehlt?).");
        return false;
    }
    // Empty file names are not checked here; only a named file that is missing is refused.
    for (const QString &file : {m_options.tlsCertFile, m_options.tlsKeyFile, m_options.tlsClientCaFile}) {
        if (!file.isEmpty() && !QFileInfo::exists(file)) {
            *error = QStringLiteral("%1 fehlt.").arg(file);
            return false;
        }
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(m_options.tlsCertFile, QSsl::Pem);
    if (chain.isEmpty()) {
        *error = QStringLiteral("%1 enthält kein Zertifikat (PEM).").arg(m_options.tlsCertFile);
        return false;
    }
    QFile keyFile(m_options.tlsKeyFile);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1 ist nicht lesbar: %2").arg(m_options.tlsKeyFile, keyFile.errorString());
        return false;
    }
    const QByteArray pem = keyFile.readAll();
    // The PEM is tried as RSA first, then as EC. No passphrase is passed, so an encrypted key
    // loads as neither.
    QSslKey key(pem, QSsl::Rsa, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(pem, QSsl::Ec, QSsl::Pem);
    if (key.isNull()) {
        *error = QStringLiteral("%1 enthält keinen lesbaren privaten Schlüssel (PEM, RSA oder EC, ohne "
                                "Passphrase).")
                     .arg(m_options.tlsKeyFile);
        return false;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Connections below TLS 1.2 are not accepted.
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    if (!m_options.tlsClientCaFile.isEmpty()) {
        const QList<QSslCertificate> authorities =
            QSslCertificate::fromPath(m_options.tlsClientCaFile, QSsl::Pem);
        if (authorities.isEmpty()) {
            *error = QStringLiteral("%1 enthält kein Zertifikat (PEM).").arg(m_options.tlsClientCaFile);
            return false;
        }
        configuration.setCaCertificates(authorities);
        // With a client CA file, a client must present a certificate that verifies against those
        // authorities. Without one, client certificates are not requested.
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    } else {
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    }
    m_listener->setTls(configuration);
    return true;
}

Namespace *Server::nameSpace(const QString &name, QString *error)
{
    // A namespace that is already open is returned from the cache.
    auto it = m_namespaces.find(name);
    if (it != m_namespaces.end())
        return it->second.get();
    // Not cached yet, so it is opened without create.
    return openNamespace(name, false, error);
}

Namespace *Server::openNamespace(const QString &name, bool create, QString *error)
{
    // An invalid name is reported as an unknown namespace.
    if (!Namespace::isValidName(name)) {
        *error = QStringLiteral("Namensraum %1 ist unbekannt").arg(name);
        return nullptr;
    }
    if (!prepareStorage(error))
        return nullptr;
    auto ns = std::make_unique<Namespace>(name, *m_storage);
    // The secret is set before open, because open checks it against the namespace.
    ns->setSecret(m_secret);
    if (!ns->open(create, error, m_schemaMode))
        return nullptr;
    try {
        // Schema and demo data go in as one transaction; a new namespace that fails
        // here is removed, so the next start creates it again.
        ns->database().transaction();
        // Demo data go in only when a namespace is being created in demo mode.
        m_classes.prepare(*ns, create && m_options.demo);
        if (!ns->database().commit())
            throw CallFailure{ErrorNumber::Internal,
                              QStringLiteral("Namensraum %1: Commit fehlgeschlagen").arg(name)};
    } catch (const CallFailure &failure) {
        ns->database().rollback();
        *error = failure.text;
        // Only a namespace this call made is dropped. The Namespace is destroyed first, so its
        // connection is closed before the storage removes the namespace.
        if (create && ns->isNew()) {
            ns.reset();
            m_storage->dropNewNamespace(name);
        }
        return nullptr;
    }
    Namespace *opened = ns.get();
    // Only a fully prepared namespace enters the cache, so a failed open is retried on the next
    // request.
    m_namespaces[name] = std::move(ns);
    return opened;
}

void Server::onConnection(QTcpSocket *socket)
{
    const QString key = AddressBudget::keyOf(socket->peerAddress());
    QString refusal;
    qint64 number = 0;
    // The checks run in order: total jobs, then connections per address, then a new audit job
    // number. A job number of 0 means the audit could not hand one out.
    if (int(m_jobs.size()) >= m_options.maxConnections)
        refusal = QStringLiteral("Der Server nimmt keine weiteren Verbindungen an (höchstens %1).")
                      .arg(m_options.maxConnections);
    else if (!m_addresses.admitsConnection(key))
        refusal = QStringLiteral("Der Server nimmt von dieser Adresse keine weiteren Verbindungen an "
                                 "(höchstens %1 je Adresse).")
                      .arg(m_options.limits.maxPerAddress);
    else if ((number = m_audit.newJob()) == 0)
        refusal = QStringLiteral("Der Server erreicht seine Datenbank nicht; bitte später erneut verbinden.");
    if (!refusal.isEmpty()) {
        logRefusal(key, refusal);
        // The refusal is sent as an error answer frame, when it encodes, before the disconnect.
        if (const auto frame = Wire::encode(Wire::errorAnswer(0, ErrorNumber::TooManyConnections, refusal)))
            socket->write(*frame);
        socket->disconnectFromHost();
        // The socket deletes itself once it is disconnected. If disconnectFromHost already ended
        // the connection, the signal fired before this connect, so the next check deletes the
        // socket instead.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (socket->state() == QAbstractSocket::UnconnectedState)
            socket->deleteLater();
        return;
    }
    auto *job = new Job(*this, socket, number);
    // The job is kept under its audit number and counted for its address until it finishes.
    m_jobs[number] = job;
    m_addresses.addConnection(key);
    // The key is captured by value, so the finished job releases the same address count that was
    // added here.
    connect(job, &Job::finished, this, [this, key](Job *finished) {
        m_jobs.erase(finished->number());
        m_addresses.removeConnection(key);
        finished->deleteLater();
    });
}
