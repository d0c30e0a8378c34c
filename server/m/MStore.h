#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <optional>

// Subscripts collate as M does: canonical numbers first in numeric order, then
// other strings in code unit order.
struct MSubscriptLess
{
    bool operator()(const QString &a, const QString &b) const;
};

struct MNode
{
    std::optional<QString> value;
    std::map<QString, MNode, MSubscriptLess> children;
};

// A tree of variables (the job's locals, or globals kept in memory). It tracks the
// characters it holds so a job can be kept within a storage budget.
class MTree
{
public:
    const QString *get(const QString &name, const QStringList &subscripts) const;
    void set(const QString &name, const QStringList &subscripts, const QString &value);
    void kill(const QString &name, const QStringList &subscripts);
    void killAll();
    // $DATA: 0 nothing, 1 value, 10 descendants only, 11 both.
    int data(const QString &name, const QStringList &subscripts) const;
    qsizetype characters() const { return m_characters; }

private:
    const MNode *find(const QString &name, const QStringList &subscripts) const;

    std::map<QString, MNode> m_roots;
    qsizetype m_characters = 0;
};

// The globals a command line reaches; the server keeps them in SQLite.
class MGlobals
{
public:
    virtual ~MGlobals() = default;
    virtual std::optional<QString> get(const QString &name, const QStringList &subscripts) = 0;
    virtual int data(const QString &name, const QStringList &subscripts) = 0;
    virtual void set(const QString &name, const QStringList &subscripts, const QString &value) = 0;
    virtual void kill(const QString &name, const QStringList &subscripts) = 0;
};

class MMemoryGlobals : public MGlobals
{
public:
    std::optional<QString> get(const QString &name, const QStringList &subscripts) override;
    int data(const QString &name, const QStringList &subscripts) override;
    void set(const QString &name, const QStringList &subscripts, const QString &value) override;
    void kill(const QString &name, const QStringList &subscripts) override;

private:
    MTree m_tree;
};

// Subscripts as M writes them: canonical numbers bare, other strings quoted with
// inner quotes doubled: 1,"a""b". The form is prefix-safe: the descendants of (1)
// are exactly the texts starting with "1,".
QString mSubscriptText(const QStringList &subscripts);
// A reference for messages: ^G(1,"a") or A.
QString mReferenceText(bool global, const QString &name, const QStringList &subscripts);
