/*
 * Makes short-lived EC certificates for TLS tests by running the openssl command in a given
 * folder. make() produces either a self-signed CA or a leaf certificate signed by an existing CA,
 * while openssl() runs one command and turns a timeout, crash or non-zero exit into an error
 * message carrying openssl's standard error. File names are passed relative and resolve inside dir
 * through the working directory.
 */
#pragma once

// Throwaway certificates made by the openssl command, for tests of TLS connections.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace TestCertificates {

// Waits up to 60 seconds; the message names the arguments so the failing step can be told apart.
inline bool openssl(const QStringList &args, const QString &dir, QString *error)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("openssl %1: %2")
                     .arg(args.join(QLatin1Char(' ')), QString::fromLocal8Bit(p.readAllStandardError()));
        return false;
    }
    return true;
}

// DIR/NAME.key and DIR/NAME.pem (EC P-256), signed by DIR/CA.pem (empty ca: a CA of
// its own); altName e.g. "IP:127.0.0.1".
inline bool make(const QString &dir, const QString &name, const QString &subject, const QString &altName,
                 const QString &ca, QString *error)
{
    // Shared by both branches: a new P-256 key, unencrypted because of -nodes, written to
    // NAME.key.
    const QStringList key{QStringLiteral("-newkey"),    QStringLiteral("ec"),
                          QStringLiteral("-pkeyopt"),   QStringLiteral("ec_paramgen_curve:prime256v1"),
                          QStringLiteral("-nodes"),     QStringLiteral("-keyout"),
                          name + QStringLiteral(".key")};
    // Without a CA, req -x509 signs its own request, giving a self-signed certificate valid for
    // two days.
    if (ca.isEmpty()) {
        return openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + key +
                           QStringList{QStringLiteral("-out"), name + QStringLiteral(".pem"),
                                       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                       subject},
                       dir, error);
    }
    // The extension file sets either the alternative name or, when altName is empty, only marks
    // the certificate as not a CA.
    QFile ext(QDir(dir).filePath(name + QStringLiteral(".ext")));
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    ext.write(altName.isEmpty() ? QByteArray("basicConstraints=CA:FALSE\n")
                                : QByteArray("subjectAltName=") + altName.toLatin1() + '\n');
    ext.close();
    // First a request NAME.csr, then its signing with CA.pem and CA.key; -CAcreateserial makes the
    // serial file on first use, and the second command runs only if the first succeeded.
    return openssl(QStringList{QStringLiteral("req")} + key +
                       QStringList{QStringLiteral("-out"), name + QStringLiteral(".csr"),
                                   QStringLiteral("-subj"), subject},
                   dir, error) &&
           openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                    name + QStringLiteral(".csr"), QStringLiteral("-CA"), ca + QStringLiteral(".pem"),
                    QStringLiteral("-CAkey"), ca + QStringLiteral(".key"), QStringLiteral("-CAcreateserial"),
                    QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
                    name + QStringLiteral(".ext"), QStringLiteral("-out"), name + QStringLiteral(".pem")},
                   dir, error);
}

} // namespace TestCertificates
