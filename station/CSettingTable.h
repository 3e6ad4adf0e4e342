#ifndef CSETTINGTABLE_H
#define CSETTINGTABLE_H

#include "station/CSettingRow.h"

#include <vector>

// Every setting of the groups "Device", "Station" and "Network", one row
// each, in the order --help lists their options.
class CSettingTable
{
public:
    static const std::vector<CSettingRow>& Rows();
    // The row of "Group/key"; nullptr for none.
    static const CSettingRow* Find(const QString& key);
};

#endif
