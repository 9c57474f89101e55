#pragma once

// Which PD messages a user asked to see: message types, SOP*, role, a text
// search and an expression over decoded values ("voltage >= 15 V and
// pdo.type = PPS"). Read once, then asked about each message of a list in
// capture order; it remembers the source's latest offer so that a Request's
// object is known by voltage and kind, as the negotiation checker knows it.

#include "decode/pdmessage.h"

#include <QCoreApplication>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <vector>

namespace kvq::decode {

struct FilterCriteria {
    QStringList types; // message names ("Request", "GOOD CRC"); empty: every type
    QString sop;       // "SOP", "SOP'", ...; empty: every SOP*
    QString role;      // "SRC", "SNK", "DFP", "UFP", "CABLE", ...; empty: every role
    QString text;      // found in the name, the note or the raw bytes; empty: no search
    QString expression;
    bool hideGoodCrc = false;

    bool operator==(const FilterCriteria& o) const
    {
        return types == o.types && sop == o.sop && role == o.role && text == o.text &&
               expression == o.expression && hideGoodCrc == o.hideGoodCrc;
    }
    bool operator!=(const FilterCriteria& o) const { return !(*this == o); }
};

// Why an expression could not be read, and where (0-based character).
struct FilterError {
    int position = -1;
    QString reason;
    bool isEmpty() const { return position < 0; }
    // "At character N: reason" (translated), or empty.
    QString text() const;
};

class MessageFilter {
    Q_DECLARE_TR_FUNCTIONS(MessageFilter)

public:
    // An object a message carries (a PDO/APDO of a capabilities message) or
    // asks for (a Request's object); values in mV, mA, mW, -1 where unknown.
    struct Object {
        int kind = -1; // PowerObject::Kind, -1 unknown
        int position = 0;
        std::int64_t minMv = -1, maxMv = -1; // a fixed voltage has min = max
        std::int64_t currentMa = -1;
        std::int64_t powerMw = -1;
    };

    // Takes the criteria. An expression that cannot be read is left out (the
    // rest still applies), `error` says why, and the result is false.
    bool setCriteria(const FilterCriteria& criteria, FilterError* error = nullptr);
    // What applies: the criteria given, less an expression that could not be read.
    const FilterCriteria& criteria() const { return m_criteria; }
    // Lets every message through.
    bool isEmpty() const;
    // Before the first message of a list: forgets the offer seen.
    void restart();
    // Whether `m` passes; messages in capture order (see restart).
    bool matches(const PdMessage& m);

    // The message names of the decoder, by kind of message, for a choice of
    // types: "control" (with the reset signals), "data" and "extended".
    struct TypeGroup {
        QString group;
        QStringList names;
    };
    static const std::vector<TypeGroup>& typeGroups();
    // The names an expression knows, for help texts and error messages.
    static QStringList fieldNames();

    // A node of the expression's tree: and/or/not of its children, or one
    // comparison of a field with a value (numbers in the field's milli-unit).
    struct Node {
        enum class Op : std::uint8_t { And, Or, Not, Compare };
        Op op = Op::Compare;
        std::uint8_t field = 0;
        std::uint8_t comparison = 0;
        int left = -1, right = -1;
        std::int64_t value = 0;
        QString text;
    };

private:
    bool matchesText(const PdMessage& m) const;
    void readObjects(const PdMessage& m);
    bool evaluate(int node, const PdMessage& m, const Object* object) const;

    FilterCriteria m_criteria;
    QSet<QString> m_types;
    QString m_rawNeedle; // the search as hex digits without spaces; empty: not hex
    std::vector<Node> m_nodes;
    int m_root = -1;
    bool m_needsObjects = false;
    // The objects of the message being examined, and the source's offer.
    std::array<Object, 16> m_objects;
    int m_objectCount = 0;
    std::array<std::uint32_t, 16> m_offer{};
    int m_offerCount = 0;
    std::vector<std::uint8_t> m_eprBlock;
    int m_eprBlockSize = 0;
};

} // namespace kvq::decode
