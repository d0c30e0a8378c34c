/*
 * Implements the sorted variable trees behind locals and in-memory globals. MTree keeps one MNode
 * per variable name; each node holds an optional value and children ordered by MSubscriptLess.
 * m_characters tracks the sum of name, subscript and value lengths, plus one for each of them. set
 * adds to it as nodes are created and kill subtracts what killBelow and weight measure, pruning
 * emptied intermediate nodes. MMemoryGlobals forwards to one MTree, and the two text helpers
 * format references for messages.
 */
#include "server/m/MStore.h"

#include "server/m/MValue.h"

namespace {

// Counts the characters held by a node and its subtree, one extra per value and per key. For
// example, a node with value "ab" and one child keyed "1" holding "x" weighs 3 + 2 + 2 = 7.
qsizetype weight(const MNode &node)
{
    qsizetype total = node.value ? node.value->size() + 1 : 0;
    for (const auto &[key, child] : node.children)
        total += key.size() + 1 + weight(child);
    return total;
}

// Removes the node at subscripts[depth..] below node and prunes nodes left empty;
// answers the characters freed.
qsizetype killBelow(MNode &node, const QStringList &subscripts, qsizetype depth)
{
    // Requires depth below subscripts.size(); MTree::kill calls this only with a non-empty list.
    auto it = node.children.find(subscripts[depth]);
    if (it == node.children.end())
        return 0;
    qsizetype freed = 0;
    if (depth + 1 == subscripts.size()) {
        freed = it->first.size() + 1 + weight(it->second);
        node.children.erase(it);
        return freed;
    }
    freed = killBelow(it->second, subscripts, depth + 1);
    // An ancestor left with neither a value nor children is pruned and its key length refunded. So
    // killing X(1,2) when it was the only descendant of X(1) removes X(1) too.
    if (!it->second.value && it->second.children.empty()) {
        freed += it->first.size() + 1;
        node.children.erase(it);
    }
    return freed;
}

// Compares two canonical numbers exactly, digit by digit (no rounding, no throw).
int compareCanonical(QStringView a, QStringView b)
{
    // Canonical zero is exactly "0", so the sign follows from the text alone.
    auto sign = [](QStringView x) { return x == u"0" ? 0 : (x.startsWith(u'-') ? -1 : 1); };
    const int sa = sign(a);
    const int sb = sign(b);
    if (sa != sb)
        return sa < sb ? -1 : 1;
    if (sa == 0)
        return 0;
    QStringView x = sa < 0 ? a.mid(1) : a;
    QStringView y = sb < 0 ? b.mid(1) : b;
    // px is the length of the integer part, so .5 has px 0.
    const qsizetype px = x.indexOf(u'.') < 0 ? x.size() : x.indexOf(u'.');
    const qsizetype py = y.indexOf(u'.') < 0 ? y.size() : y.indexOf(u'.');
    // Same sign: longer integer part is bigger, then the digits decide (canonical
    // numbers have no leading or trailing zeros).
    int magnitude = 0;
    if (px != py)
        magnitude = px < py ? -1 : 1;
    else if (const int c = x.left(px).compare(y.left(py)); c != 0)
        magnitude = c < 0 ? -1 : 1;
    else if (const int d = x.mid(px).compare(y.mid(py)); d != 0)
        magnitude = d < 0 ? -1 : 1;
    // For negatives the magnitude order flips: -10 against -9 gives px 2 against 1 and magnitude
    // 1, so the result is -1. The fraction comparison includes the dot, so .5 against .25 compares
    // ".5" with ".25" and .5 is larger.
    return sa < 0 ? -magnitude : magnitude;
}

} // namespace

// Any canonical number sorts before any other string, and numbers compare by value, so 9 precedes
// 10. "01" is not canonical, so it sorts among the strings after all the numbers.
bool MSubscriptLess::operator()(const QString &a, const QString &b) const
{
    const bool aNumber = MValue::isCanonicalNumber(a);
    const bool bNumber = MValue::isCanonicalNumber(b);
    if (aNumber != bNumber)
        return aNumber;
    if (aNumber)
        return compareCanonical(a, b) < 0;
    return a < b;
}

const MNode *MTree::find(const QString &name, const QStringList &subscripts) const
{
    auto root = m_roots.find(name);
    if (root == m_roots.end())
        return nullptr;
    const MNode *node = &root->second;
    for (const QString &s : subscripts) {
        auto it = node->children.find(s);
        if (it == node->children.end())
            return nullptr;
        node = &it->second;
    }
    return node;
}

const QString *MTree::get(const QString &name, const QStringList &subscripts) const
{
    const MNode *node = find(name, subscripts);
    return node && node->value ? &*node->value : nullptr;
}

// Creates missing root and intermediate nodes, charging each name or key length plus one, then
// swaps the value and charges the difference. A fresh set of X to "ab" adds 2 for X and 3 for the
// value.
void MTree::set(const QString &name, const QStringList &subscripts, const QString &value)
{
    auto [root, inserted] = m_roots.try_emplace(name);
    if (inserted)
        m_characters += name.size() + 1;
    MNode *node = &root->second;
    for (const QString &s : subscripts) {
        auto [it, created] = node->children.try_emplace(s);
        if (created)
            m_characters += s.size() + 1;
        node = &it->second;
    }
    m_characters -= node->value ? node->value->size() + 1 : 0;
    node->value = value;
    m_characters += value.size() + 1;
}

void MTree::kill(const QString &name, const QStringList &subscripts)
{
    auto root = m_roots.find(name);
    if (root == m_roots.end())
        return;
    // Without subscripts the whole variable goes, together with its full weight.
    if (subscripts.isEmpty()) {
        m_characters -= name.size() + 1 + weight(root->second);
        m_roots.erase(root);
        return;
    }
    m_characters -= killBelow(root->second, subscripts, 0);
    // Pruning can leave the root empty, and then the root is removed and its name length refunded.
    if (!root->second.value && root->second.children.empty()) {
        m_characters -= name.size() + 1;
        m_roots.erase(root);
    }
}

void MTree::killAll()
{
    m_roots.clear();
    m_characters = 0;
}

// Because set always gives the last node a value and kill prunes emptied nodes, a node found here
// normally scores at least 1.
int MTree::data(const QString &name, const QStringList &subscripts) const
{
    const MNode *node = find(name, subscripts);
    if (!node)
        return 0;
    return (node->value ? 1 : 0) + (node->children.empty() ? 0 : 10);
}

// Returns a copy of the value, or nullopt when the node is missing or has only descendants.
std::optional<QString> MMemoryGlobals::get(const QString &name, const QStringList &subscripts)
{
    const QString *value = m_tree.get(name, subscripts);
    return value ? std::optional<QString>(*value) : std::nullopt;
}

int MMemoryGlobals::data(const QString &name, const QStringList &subscripts)
{
    return m_tree.data(name, subscripts);
}

void MMemoryGlobals::set(const QString &name, const QStringList &subscripts, const QString &value)
{
    m_tree.set(name, subscripts, value);
}

void MMemoryGlobals::kill(const QString &name, const QStringList &subscripts)
{
    m_tree.kill(name, subscripts);
}

// Canonical numbers are written bare and every other string is quoted, so the string 01 stays
// distinct from the number 1. For example, {1, a"b} gives 1,"a""b".
QString mSubscriptText(const QStringList &subscripts)
{
    QString text;
    for (qsizetype i = 0; i < subscripts.size(); ++i) {
        if (i > 0)
            text += QLatin1Char(',');
        const QString &s = subscripts[i];
        if (MValue::isCanonicalNumber(s)) {
            text += s;
        } else {
            QString quoted = s;
            quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
            text += QLatin1Char('"') + quoted + QLatin1Char('"');
        }
    }
    return text;
}

// Prefixes ^ for globals and adds the parenthesized subscripts only when there are any.
QString mReferenceText(bool global, const QString &name, const QStringList &subscripts)
{
    QString text = global ? QStringLiteral("^") + name : name;
    if (!subscripts.isEmpty())
        text += QLatin1Char('(') + mSubscriptText(subscripts) + QLatin1Char(')');
    return text;
}
