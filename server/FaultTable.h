#pragma once

#include "protocol/FaultSpec.h"

#include <QString>

#include <optional>
#include <vector>

// Faults set at run time through the "fault" request; the first that matches wins.
class FaultTable
{
public:
    void add(const FaultSpec &fault) { m_faults.push_back(fault); }
    void clear() { m_faults.clear(); }
    bool isEmpty() const { return m_faults.empty(); }

    // The fault for this call, if any; one with a count is used up by the match.
    std::optional<FaultSpec> take(const QString &op, const QString &className, const QString &member,
                                  const QString &command);

private:
    std::vector<FaultSpec> m_faults;
};
