/*
 * Keeps the server's classes and DO routines. Each class is filled by chained builder calls that
 * store methods, queries, getters and audit summaries in maps keyed by name, and lookups hand back
 * pointers into those maps, or null. The registry then serves dispatch through find and
 * findRoutine, rewrites the audit rows of calls whose method has a summary, and prepares a
 * namespace by running every class's schema hook before any demo hook.
 */
#include "server/ClassRegistry.h"

#include "protocol/Wire.h"
#include "server/AuditLog.h"

// Registering a name again replaces the earlier method. Returning *this lets registration calls
// chain.
ServerClass &ServerClass::method(const QString &name, Method method)
{
    m_methods[name] = std::move(method);
    return *this;
}

ServerClass &ServerClass::query(const QString &name, Query query)
{
    m_queries[name] = std::move(query);
    return *this;
}

// A later call replaces all three. isPersistent looks only at whether load is set.
ServerClass &ServerClass::persistent(QStringList properties, Loader load, Saver save)
{
    m_properties = std::move(properties);
    m_load = std::move(load);
    m_save = std::move(save);
    return *this;
}

ServerClass &ServerClass::getter(const QString &property, Getter getter)
{
    m_getters[property] = std::move(getter);
    return *this;
}

// The pointer is into a std::map node, which insertions never move, so it stays valid while the
// class lives.
const Getter *ServerClass::findGetter(const QString &property) const
{
    auto it = m_getters.find(property);
    return it == m_getters.end() ? nullptr : &it->second;
}

ServerClass &ServerClass::auditSummary(const QString &method, AuditSummary summary)
{
    m_auditSummaries[method] = std::move(summary);
    return *this;
}

const AuditSummary *ServerClass::findAuditSummary(const QString &method) const
{
    auto it = m_auditSummaries.find(method);
    return it == m_auditSummaries.end() ? nullptr : &it->second;
}

ServerClass &ServerClass::editableBy(const QString &group)
{
    m_editable = true;
    m_editGroup = group;
    return *this;
}

// Without this call m_companyArgument stays nullopt, so every member reports no company argument.
ServerClass &ServerClass::companyArgument(int index, const QStringList &except)
{
    m_companyArgument = index;
    m_withoutCompany = except;
    return *this;
}

// With companyArgument(0, {"list"}), "save" gives 0 and "list" gives nullopt.
std::optional<int> ServerClass::companyArgumentOf(const QString &member) const
{
    if (m_withoutCompany.contains(member))
        return std::nullopt;
    return m_companyArgument;
}

ServerClass &ServerClass::personalRecords(RecordOwner owner, ForeignRecord foreign)
{
    m_recordOwner = std::move(owner);
    m_foreignRecord = foreign;
    return *this;
}

ServerClass &ServerClass::schema(NamespaceHook hook)
{
    m_schema = std::move(hook);
    return *this;
}

ServerClass &ServerClass::demo(NamespaceHook hook)
{
    m_demo = std::move(hook);
    return *this;
}

const Method *ServerClass::findMethod(const QString &name) const
{
    auto it = m_methods.find(name);
    return it == m_methods.end() ? nullptr : &it->second;
}

const Query *ServerClass::findQuery(const QString &name) const
{
    auto it = m_queries.find(name);
    return it == m_queries.end() ? nullptr : &it->second;
}

// try_emplace constructs ServerClass(name) in place. When Q_ASSERT is compiled out, a repeated
// name returns the existing class untouched.
ServerClass &ClassRegistry::add(const QString &name)
{
    Q_ASSERT_X(!m_classes.count(name), "ClassRegistry::add", "class registered twice");
    return m_classes.try_emplace(name, name).first->second;
}

void ClassRegistry::addRoutine(const QString &entry, Routine routine)
{
    m_routines[entry] = std::move(routine);
}

const ServerClass *ClassRegistry::find(const QString &name) const
{
    auto it = m_classes.find(name);
    return it == m_classes.end() ? nullptr : &it->second;
}

// The key joins label and routine with '^'. An empty label and routine "ABC" give "^ABC", matching
// the "^ROUTINE" entry form, and label "X" gives "X^ABC".
const Routine *ClassRegistry::findRoutine(const QString &label, const QString &routine) const
{
    auto it = m_routines.find(label + QLatin1Char('^') + routine);
    return it == m_routines.end() ? nullptr : &it->second;
}

// Only call rows are rewritten, with the summary editing arguments and answer in place. An unknown
// class or a method without a summary leaves the row as it is.
void ClassRegistry::summarizeAudit(AuditEntry &entry) const
{
    if (entry.operation != QLatin1String(Wire::Ops::Call))
        return;
    const ServerClass *c = find(entry.className);
    if (const AuditSummary *summary = c ? c->findAuditSummary(entry.member) : nullptr)
        (*summary)(entry.arguments, entry.answer);
}

// Classes run in name order, the std::map's order. All schema hooks finish before any demo hook,
// and a hook that throws stops the hooks after it.
void ClassRegistry::prepare(Namespace &ns, bool demo) const
{
    for (const auto &[name, c] : m_classes) {
        if (c.schemaHook())
            c.schemaHook()(ns);
    }
    if (!demo)
        return;
    for (const auto &[name, c] : m_classes) {
        if (c.demoHook())
            c.demoHook()(ns);
    }
}
