#include "decode/messagefilter.h"

#include "decode/negotiation.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace kvq::decode {

namespace {

// "SNK/DFP" has the role SNK and the role DFP.
bool hasRole(const QString& role, const QString& want)
{
    const QStringView all(role);
    for (int start = 0; start <= all.size();) {
        int end = role.indexOf(QLatin1Char('/'), start);
        if (end < 0)
            end = all.size();
        if (all.mid(start, end - start).compare(QStringView(want), Qt::CaseInsensitive) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

enum class Field : std::uint8_t {
    Type,
    Sop,
    Role,
    Id,
    Objects,
    Time,
    Vbus,
    Ibus,
    Voltage,
    Current,
    Power,
    Position,
    Kind
};
// What a field's values are: names, plain counts, or quantities in a base unit.
enum class Dim : std::uint8_t { Name, Count, Volt, Ampere, Watt, Second, Kind };
enum class Comparison : std::uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

struct FieldInfo {
    const char* name;
    Field field;
    Dim dim;
};

// "pdo.voltage" and the rest read as the object fields they name.
const FieldInfo kFields[] = {
    {"type", Field::Type, Dim::Name},
    {"sop", Field::Sop, Dim::Name},
    {"role", Field::Role, Dim::Name},
    {"id", Field::Id, Dim::Count},
    {"objects", Field::Objects, Dim::Count},
    {"time", Field::Time, Dim::Second},
    {"vbus", Field::Vbus, Dim::Volt},
    {"ibus", Field::Ibus, Dim::Ampere},
    {"voltage", Field::Voltage, Dim::Volt},
    {"current", Field::Current, Dim::Ampere},
    {"power", Field::Power, Dim::Watt},
    {"position", Field::Position, Dim::Count},
    {"pdo.type", Field::Kind, Dim::Kind},
    {"pdo.voltage", Field::Voltage, Dim::Volt},
    {"pdo.current", Field::Current, Dim::Ampere},
    {"pdo.power", Field::Power, Dim::Watt},
    {"pdo.position", Field::Position, Dim::Count},
};

bool isObjectField(Field f)
{
    return f == Field::Voltage || f == Field::Current || f == Field::Power || f == Field::Position ||
           f == Field::Kind;
}

struct Unit {
    const char* name;
    Dim dim;
    int milli; // how many of the field's milli-units one of this is
};

const Unit kUnits[] = {
    {"V", Dim::Volt, 1000}, {"mV", Dim::Volt, 1}, {"A", Dim::Ampere, 1000}, {"mA", Dim::Ampere, 1},
    {"W", Dim::Watt, 1000}, {"mW", Dim::Watt, 1}, {"s", Dim::Second, 1000}, {"ms", Dim::Second, 1},
};

const char* baseUnit(Dim dim)
{
    switch (dim) {
    case Dim::Volt:
        return "V";
    case Dim::Ampere:
        return "A";
    case Dim::Watt:
        return "W";
    case Dim::Second:
        return "s";
    default:
        return "";
    }
}

// In the order of PowerObject::Kind.
const char* const kKindNames[] = {"Fixed", "Battery", "Variable", "PPS", "AVS"};

const QStringList& sopNames()
{
    static const QStringList names = {"SOP", "SOP'", "SOP''", "SOP'_Debug", "SOP''_Debug"};
    return names;
}

const QStringList& roleNames()
{
    static const QStringList names = {"SRC", "SNK", "DFP", "UFP", "CABLE", "PORT"};
    return names;
}

bool containsName(const QStringList& names, const QString& name)
{
    return names.contains(name, Qt::CaseInsensitive);
}

bool knownType(const QString& name)
{
    for (const MessageFilter::TypeGroup& g : MessageFilter::typeGroups())
        if (containsName(g.names, name))
            return true;
    return name.compare(QLatin1String("Reserved"), Qt::CaseInsensitive) == 0;
}

// ------------------------------------------------------------ the reader

struct Token {
    enum class Kind { End, Word, Quoted, Open, Close, Compare };
    Kind kind = Kind::End;
    QString text;
    int position = 0;
    Comparison comparison = Comparison::Eq;
};

bool isSeparator(QChar c)
{
    return c.isSpace() || c == QLatin1Char('(') || c == QLatin1Char(')') || c == QLatin1Char('=') ||
           c == QLatin1Char('!') || c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('"');
}

struct Failure {
    int position;
    QString reason;
};

std::vector<Token> tokenize(const QString& s)
{
    std::vector<Token> tokens;
    int i = 0;
    const int n = s.size();
    while (i < n) {
        const QChar c = s[i];
        if (c.isSpace()) {
            ++i;
            continue;
        }
        Token t;
        t.position = i;
        if (c == QLatin1Char('(') || c == QLatin1Char(')')) {
            t.kind = c == QLatin1Char('(') ? Token::Kind::Open : Token::Kind::Close;
            t.text = c;
            ++i;
        } else if (c == QLatin1Char('"')) {
            const int close = s.indexOf(QLatin1Char('"'), i + 1);
            if (close < 0)
                throw Failure{i, MessageFilter::tr("引号没有闭合")};
            t.kind = Token::Kind::Quoted;
            t.text = s.mid(i + 1, close - i - 1);
            i = close + 1;
        } else if (c == QLatin1Char('=') || c == QLatin1Char('!') || c == QLatin1Char('<') ||
                   c == QLatin1Char('>')) {
            const QChar next = i + 1 < n ? s[i + 1] : QChar();
            t.kind = Token::Kind::Compare;
            int length = 1;
            if (c == QLatin1Char('=')) {
                t.comparison = Comparison::Eq;
                length = next == QLatin1Char('=') ? 2 : 1;
            } else if (c == QLatin1Char('!')) {
                if (next != QLatin1Char('='))
                    throw Failure{i, MessageFilter::tr("“!” 后应为 “=”")};
                t.comparison = Comparison::Ne;
                length = 2;
            } else if (next == QLatin1Char('=')) {
                t.comparison = c == QLatin1Char('<') ? Comparison::Le : Comparison::Ge;
                length = 2;
            } else if (c == QLatin1Char('<') && next == QLatin1Char('>')) {
                t.comparison = Comparison::Ne;
                length = 2;
            } else {
                t.comparison = c == QLatin1Char('<') ? Comparison::Lt : Comparison::Gt;
            }
            t.text = s.mid(i, length);
            i += length;
        } else {
            int end = i;
            while (end < n && !isSeparator(s[end]))
                ++end;
            t.kind = Token::Kind::Word;
            t.text = s.mid(i, end - i);
            i = end;
        }
        tokens.push_back(t);
    }
    Token end;
    end.position = n;
    tokens.push_back(end);
    return tokens;
}

bool isKeyword(const Token& t, const char* word)
{
    return t.kind == Token::Kind::Word && t.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// expression := conjunction ("or" conjunction)*
// conjunction := factor ("and" factor)*
// factor := "not" factor | "(" expression ")" | field comparison value [unit]
class Reader {
public:
    Reader(const QString& text, std::vector<MessageFilter::Node>& nodes)
        : m_tokens(tokenize(text)), m_nodes(nodes)
    {}

    int read()
    {
        const int root = expression();
        if (peek().kind != Token::Kind::End)
            throw Failure{peek().position, MessageFilter::tr("此处不应有 “%1”").arg(peek().text)};
        return root;
    }
    bool needsObjects() const { return m_needsObjects; }

private:
    const Token& peek() const { return m_tokens[m_at]; }
    const Token& take()
    {
        const Token& t = m_tokens[m_at];
        if (t.kind != Token::Kind::End)
            ++m_at;
        return t;
    }

    int add(MessageFilter::Node node)
    {
        m_nodes.push_back(std::move(node));
        return int(m_nodes.size()) - 1;
    }
    int join(MessageFilter::Node::Op op, int left, int right)
    {
        MessageFilter::Node node;
        node.op = op;
        node.left = left;
        node.right = right;
        return add(node);
    }

    int expression() { return chain("or", MessageFilter::Node::Op::Or, &Reader::conjunction); }
    int conjunction() { return chain("and", MessageFilter::Node::Op::And, &Reader::factor); }
    // Parts joined by `keyword`, each read by `part`, grouped from the left.
    int chain(const char* keyword, MessageFilter::Node::Op op, int (Reader::*part)())
    {
        int left = (this->*part)();
        while (isKeyword(peek(), keyword)) {
            take();
            left = join(op, left, (this->*part)());
        }
        return left;
    }
    // Reading and judging recurse as deep as "not" and "(" nest: bounded.
    int factor()
    {
        const bool nests = isKeyword(peek(), "not") || peek().kind == Token::Kind::Open;
        if (nests && ++m_depth > kMaxDepth)
            throw Failure{peek().position, MessageFilter::tr("表达式嵌套过深（最多 %1 层）").arg(kMaxDepth)};
        const int node = nests ? nested() : comparison();
        if (nests)
            --m_depth;
        return node;
    }
    int nested()
    {
        if (isKeyword(peek(), "not")) {
            take();
            return join(MessageFilter::Node::Op::Not, factor(), -1);
        }
        const Token open = take();
        const int inner = expression();
        if (peek().kind != Token::Kind::Close)
            throw Failure{peek().position,
                          MessageFilter::tr("缺少与第 %1 个字符的 “(” 配对的 “)”").arg(open.position + 1)};
        take();
        return inner;
    }

    int comparison()
    {
        // A chain of conditions is judged recursively too.
        if (++m_comparisons > kMaxComparisons)
            throw Failure{peek().position,
                          MessageFilter::tr("表达式太长（最多 %1 个条件）").arg(kMaxComparisons)};
        const Token name = take();
        if (name.kind != Token::Kind::Word)
            throw Failure{name.position, name.kind == Token::Kind::End
                                             ? MessageFilter::tr("表达式在此处不完整，应为字段名")
                                             : MessageFilter::tr("此处应为字段名")};
        const FieldInfo* info = nullptr;
        for (const FieldInfo& f : kFields)
            if (name.text.compare(QLatin1String(f.name), Qt::CaseInsensitive) == 0)
                info = &f;
        if (!info)
            throw Failure{name.position,
                          MessageFilter::tr("未知的字段 “%1”（可用：%2）")
                              .arg(name.text, MessageFilter::fieldNames().join(QStringLiteral(", ")))};
        const Token op = take();
        if (op.kind != Token::Kind::Compare)
            throw Failure{op.position, MessageFilter::tr("%1 后应为比较符（= != < <= > >=）").arg(name.text)};
        const bool ordered = op.comparison != Comparison::Eq && op.comparison != Comparison::Ne;
        if (ordered && (info->dim == Dim::Name || info->dim == Dim::Kind))
            throw Failure{op.position, MessageFilter::tr("%1 只能用 = 或 != 比较").arg(name.text)};
        const Token value = take();
        if (value.kind != Token::Kind::Word && value.kind != Token::Kind::Quoted)
            throw Failure{value.position, MessageFilter::tr("%1 %2 后应为值").arg(name.text, op.text)};

        MessageFilter::Node node;
        node.field = std::uint8_t(info->field);
        node.comparison = std::uint8_t(op.comparison);
        if (info->dim == Dim::Name) {
            const QStringList* known = info->field == Field::Sop    ? &sopNames()
                                       : info->field == Field::Role ? &roleNames()
                                                                    : nullptr;
            const bool ok = known ? containsName(*known, value.text) : knownType(value.text);
            if (!ok)
                throw Failure{
                    value.position,
                    known ? MessageFilter::tr("%1 没有 “%2”（可用：%3）")
                                .arg(name.text, value.text, known->join(QStringLiteral(", ")))
                          : MessageFilter::tr("未知的消息类型 “%1”（含空格的名称请加引号，如 \"GOOD CRC\"）")
                                .arg(value.text)};
            node.text = value.text;
        } else if (info->dim == Dim::Kind) {
            node.value = -1;
            for (int k = 0; k < int(std::size(kKindNames)); ++k)
                if (value.text.compare(QLatin1String(kKindNames[k]), Qt::CaseInsensitive) == 0)
                    node.value = k;
            if (node.value < 0)
                throw Failure{
                    value.position,
                    MessageFilter::tr("未知的对象类型 “%1”（可用：Fixed, Variable, Battery, PPS, AVS）")
                        .arg(value.text)};
        } else {
            node.value = quantity(*info, value);
        }
        m_needsObjects = m_needsObjects || isObjectField(info->field);
        return add(node);
    }

    // A number with an optional unit, glued to it or the next word; in the
    // field's milli-unit (a count as it is).
    std::int64_t quantity(const FieldInfo& info, const Token& value)
    {
        const QString& t = value.text;
        int end = 0;
        if (end < t.size() && (t[end] == QLatin1Char('-') || t[end] == QLatin1Char('+')))
            ++end;
        while (end < t.size() && (t[end].isDigit() || t[end] == QLatin1Char('.')))
            ++end;
        bool ok = false;
        const double number = t.left(end).toDouble(&ok);
        if (!ok || value.kind == Token::Kind::Quoted)
            throw Failure{value.position, MessageFilter::tr("“%1” 不是数字").arg(t)};
        QString unit = t.mid(end);
        int unitPosition = value.position + end;
        // Only "and", "or", ")" or the end may follow a number: a word is its unit.
        if (unit.isEmpty() && peek().kind == Token::Kind::Word && !isKeyword(peek(), "and") &&
            !isKeyword(peek(), "or")) {
            unitPosition = peek().position;
            unit = take().text;
        }
        int milli = info.dim == Dim::Count ? 1 : 1000; // a bare number is in the base unit
        if (!unit.isEmpty()) {
            const Unit* found = nullptr;
            for (const Unit& u : kUnits)
                if (unit.compare(QLatin1String(u.name), Qt::CaseInsensitive) == 0)
                    found = &u;
            if (!found)
                throw Failure{
                    unitPosition,
                    MessageFilter::tr("未知的单位 “%1”（可用：V, mV, A, mA, W, mW, s, ms）").arg(unit)};
            if (found->dim != info.dim)
                throw Failure{unitPosition, info.dim == Dim::Count
                                                ? MessageFilter::tr("%1 是个数，没有单位").arg(info.name)
                                                : MessageFilter::tr("%1 的单位应为 %2，不是 %3")
                                                      .arg(QLatin1String(info.name),
                                                           QLatin1String(baseUnit(info.dim)), unit)};
            milli = found->milli;
        }
        return std::llround(number * milli);
    }

    static constexpr int kMaxDepth = 64;
    static constexpr int kMaxComparisons = 256;
    std::vector<Token> m_tokens;
    size_t m_at = 0;
    int m_depth = 0;
    int m_comparisons = 0;
    std::vector<MessageFilter::Node>& m_nodes;
    bool m_needsObjects = false;
};

// ------------------------------------------------------------ the values

bool compare(std::int64_t low, std::int64_t high, Comparison c, std::int64_t value)
{
    // A range passes when some value in it does.
    switch (c) {
    case Comparison::Eq:
        return low <= value && value <= high;
    case Comparison::Ne:
        return low != value || high != value;
    case Comparison::Lt:
        return low < value;
    case Comparison::Le:
        return low <= value;
    case Comparison::Gt:
        return high > value;
    case Comparison::Ge:
        return high >= value;
    }
    return false;
}

bool compareText(const QString& have, Comparison c, const QString& want)
{
    const bool equal = have.compare(want, Qt::CaseInsensitive) == 0;
    return c == Comparison::Eq ? equal : !equal;
}

std::int64_t milli(double value)
{
    return std::llround(value * 1000.0);
}

int hexDigit(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// An object a source or sink offers, from its PDO or APDO, in milli-units.
MessageFilter::Object offered(std::uint32_t w, int position)
{
    const PowerOffer p = readOffer(w, position);
    MessageFilter::Object o;
    o.position = position;
    if (p.kind == PowerObject::Kind::Unknown)
        return o;
    o.kind = int(p.kind);
    o.minMv = milli(p.minVoltageV);
    o.maxMv = milli(p.maxVoltageV);
    o.powerMw = p.powerW ? milli(*p.powerW) : -1;
    if (p.currentA) {
        o.currentMa = milli(*p.currentA);
    } else if (p.powerW) {
        // A Battery or EPR AVS object states its power: its current is the one
        // at the voltage that bounds it (a battery's lowest, an AVS's highest).
        const std::int64_t mv = p.kind == PowerObject::Kind::Battery ? o.minMv : o.maxMv;
        o.currentMa = mv > 0 ? o.powerMw * 1000 / mv : -1;
    }
    return o;
}

} // namespace

QString FilterError::text() const
{
    if (isEmpty())
        return QString();
    return MessageFilter::tr("第 %1 个字符：%2").arg(position + 1).arg(reason);
}

const std::vector<MessageFilter::TypeGroup>& MessageFilter::typeGroups()
{
    // The decoder's names, in the order of their type numbers.
    static const std::vector<TypeGroup> groups = {
        {QStringLiteral("control"),
         {"GOOD CRC",
          "GotoMin",
          "Accept",
          "Reject",
          "Ping",
          "PS_RDY",
          "Get_Source_Cap",
          "Get_Sink_Cap",
          "DR_Swap",
          "PR_Swap",
          "VCONN_Swap",
          "Wait",
          "Soft_Reset",
          "Data_Reset",
          "Data_Reset_Complete",
          "Not_Supported",
          "Get_Source_Cap_Extended",
          "Get_Status",
          "FR_Swap",
          "Get_PPS_Status",
          "Get_Country_Codes",
          "Get_Sink_Cap_Extended",
          "Get_Source_Info",
          "Get_Revision",
          "Hard Reset",
          "Cable Reset"}},
        {QStringLiteral("data"),
         {"Source_Capabilities", "Request", "BIST", "Sink_Capabilities", "Battery_Status", "Alert",
          "Get_Country_Info", "Enter_USB", "EPR_Request", "EPR_Mode", "Source_Info", "Revision",
          "Vendor_Defined"}},
        {QStringLiteral("extended"),
         {"Source_Capabilities_Extended", "Status", "Get_Battery_Cap", "Get_Battery_Status",
          "Battery_Capabilities", "Get_Manufacturer_Info", "Manufacturer_Info", "Security_Request",
          "Security_Response", "Firmware_Update_Request", "Firmware_Update_Response", "PPS_Status",
          "Country_Info", "Country_Codes", "Sink_Capabilities_Extended", "Extended_Control",
          "EPR_Source_Capabilities", "EPR_Sink_Capabilities", "Vendor_Defined_Extended"}},
    };
    return groups;
}

QStringList MessageFilter::fieldNames()
{
    QStringList names;
    for (const FieldInfo& f : kFields)
        names << QLatin1String(f.name);
    return names;
}

bool MessageFilter::setCriteria(const FilterCriteria& criteria, FilterError* error)
{
    m_criteria = criteria;
    m_criteria.sop = criteria.sop.trimmed();
    m_criteria.role = criteria.role.trimmed();
    m_criteria.text = criteria.text.trimmed();
    m_types = QSet<QString>(criteria.types.begin(), criteria.types.end());
    m_textMatcher = QStringMatcher(m_criteria.text, Qt::CaseInsensitive);
    m_rawNeedle.clear();
    for (const QChar c : m_criteria.text) {
        if (c.isSpace())
            continue;
        if (hexDigit(c) < 0) {
            m_rawNeedle.clear();
            break;
        }
        m_rawNeedle += c.toUpper();
    }
    m_nodes.clear();
    m_root = -1;
    m_needsObjects = false;
    restart();
    if (error)
        *error = FilterError();
    if (criteria.expression.trimmed().isEmpty()) {
        m_criteria.expression.clear();
        return true;
    }
    try {
        Reader reader(criteria.expression, m_nodes);
        m_root = reader.read();
        m_needsObjects = reader.needsObjects();
        return true;
    } catch (const Failure& failure) {
        m_nodes.clear();
        m_criteria.expression.clear();
        if (error)
            *error = FilterError{failure.position, failure.reason};
        return false;
    }
}

bool MessageFilter::isEmpty() const
{
    return !m_criteria.hideGoodCrc && m_types.isEmpty() && m_criteria.sop.isEmpty() &&
           m_criteria.role.isEmpty() && m_criteria.text.isEmpty() && m_root < 0;
}

void MessageFilter::restart()
{
    m_objectCount = 0;
    m_offerCount = 0;
    m_eprBlock.clear();
    m_eprBlockSize = 0;
}

bool MessageFilter::matchesText(const PdMessage& m) const
{
    // A matcher made once skips along the text: a million notes in well
    // under the time of a frame's worth of searches each.
    if (m_textMatcher.indexIn(m.name) >= 0 || m_textMatcher.indexIn(m.note) >= 0 ||
        m_textMatcher.indexIn(m.raw) >= 0)
        return true;
    if (m_rawNeedle.isEmpty())
        return false;
    // Hex digits match the raw bytes whichever way they are spaced.
    const QChar* raw = m.raw.constData();
    const int n = m.raw.size();
    const int want = m_rawNeedle.size();
    for (int start = 0; start < n; ++start) {
        if (raw[start] == QLatin1Char(' '))
            continue;
        int i = start, j = 0;
        while (j < want && i < n) {
            if (raw[i] == QLatin1Char(' ')) {
                ++i;
                continue;
            }
            if (raw[i].toUpper() != m_rawNeedle[j])
                break;
            ++i;
            ++j;
        }
        if (j == want)
            return true;
        if (i >= n)
            return false;
    }
    return false;
}

void MessageFilter::readObjects(const PdMessage& m)
{
    m_objectCount = 0;
    const QString& name = m.name;
    const bool sourceCaps = name == QLatin1String("Source_Capabilities");
    const bool caps = sourceCaps || name == QLatin1String("Sink_Capabilities");
    const bool eprSourceCaps = name == QLatin1String("EPR_Source_Capabilities");
    const bool eprCaps = eprSourceCaps || name == QLatin1String("EPR_Sink_Capabilities");
    const bool eprRequest = name == QLatin1String("EPR_Request");
    const bool request = eprRequest || name == QLatin1String("Request");
    if (!caps && !eprCaps && !request)
        return;
    // The data objects of a data message; of an extended one, the bytes of its chunk.
    std::array<std::uint32_t, 16> words{};
    int count = 0;
    if (!eprCaps) {
        // Read here rather than through QString::toUInt, whose locale
        // machinery would cost more than the rest of the filter.
        for (const PdDataItem& item : m.items) {
            if (count == int(words.size()))
                break;
            std::uint32_t value = 0;
            bool ok = !item.value.isEmpty() && item.value.size() <= 8;
            for (int k = 0; ok && k < item.value.size(); ++k) {
                const int digit = hexDigit(item.value[k]);
                ok = digit >= 0;
                value = value << 4 | std::uint32_t(digit);
            }
            words[size_t(count++)] = ok ? value : 0;
        }
    } else {
        if (m.requestChunk)
            return;
        if (!m.chunked || m.chunkNumber == 0) {
            m_eprBlock.clear();
            m_eprBlockSize = m.dataSize;
        }
        for (const PdDataItem& item : m.items)
            for (int k = 0; k + 1 < item.value.size(); k += 2) {
                const int high = hexDigit(item.value[k]), low = hexDigit(item.value[k + 1]);
                if (high >= 0 && low >= 0 && m_eprBlock.size() < 64)
                    m_eprBlock.push_back(std::uint8_t(high << 4 | low));
            }
        const size_t bytes = std::min(m_eprBlock.size(), size_t(m_eprBlockSize));
        for (size_t k = 0; k + 4 <= bytes && count < int(words.size()); k += 4)
            words[size_t(count++)] = std::uint32_t(m_eprBlock[k]) | std::uint32_t(m_eprBlock[k + 1]) << 8 |
                                     std::uint32_t(m_eprBlock[k + 2]) << 16 |
                                     std::uint32_t(m_eprBlock[k + 3]) << 24;
    }

    if (request) {
        const std::uint32_t rdo = count > 0 ? words[0] : 0;
        const int position = int(rdo >> 28);
        // The object as offered; an EPR_Request carries a copy of it too.
        std::uint32_t pdo = position >= 1 && position <= m_offerCount ? m_offer[size_t(position - 1)] : 0;
        if (pdo == 0 && eprRequest && count >= 2)
            pdo = words[1];
        const PowerObject p = readRequest(rdo, pdo, pdo != 0);
        Object& o = m_objects[0];
        o = Object();
        o.position = p.position;
        if (p.kind != PowerObject::Kind::Unknown) {
            o.kind = int(p.kind);
            o.minMv = milli(p.voltageV);
            o.maxMv = milli(p.maxVoltageV);
            o.currentMa = milli(p.currentA);
            o.powerMw = milli(p.powerW);
        }
        m_objectCount = 1;
        return;
    }
    for (int k = 0; k < count; ++k)
        if (words[size_t(k)] != 0) // an EPR offer leaves unused SPR positions zero
            m_objects[size_t(m_objectCount++)] = offered(words[size_t(k)], k + 1);
    if ((sourceCaps || eprSourceCaps) && m.sop == QLatin1String("SOP")) {
        m_offer = words;
        m_offerCount = count;
    }
}

bool MessageFilter::evaluate(int index, const PdMessage& m, const Object* object) const
{
    const Node& node = m_nodes[size_t(index)];
    switch (node.op) {
    case Node::Op::And:
        return evaluate(node.left, m, object) && evaluate(node.right, m, object);
    case Node::Op::Or:
        return evaluate(node.left, m, object) || evaluate(node.right, m, object);
    case Node::Op::Not:
        return !evaluate(node.left, m, object);
    case Node::Op::Compare:
        break;
    }
    const auto c = Comparison(node.comparison);
    const auto one = [&](std::int64_t value) { return value >= 0 && compare(value, value, c, node.value); };
    switch (Field(node.field)) {
    case Field::Type:
        return compareText(m.name, c, node.text);
    case Field::Sop:
        return compareText(m.sop, c, node.text);
    case Field::Role:
        return hasRole(m.role, node.text) == (c == Comparison::Eq);
    case Field::Id:
        return m.messageId != 255 && one(m.messageId);
    case Field::Objects:
        return m.objectCount != 255 && one(m.objectCount);
    case Field::Time:
        return one(m.time);
    case Field::Vbus:
        return m.vbus != PdMessage::kUnset && compare(milli(m.vbus), milli(m.vbus), c, node.value);
    case Field::Ibus:
        return m.ibus != PdMessage::kUnset && compare(milli(m.ibus), milli(m.ibus), c, node.value);
    default:
        break;
    }
    // The fields of an object: false for a message without one.
    if (!object)
        return false;
    switch (Field(node.field)) {
    case Field::Kind:
        return object->kind >= 0 && (c == Comparison::Eq) == (object->kind == node.value);
    case Field::Position:
        return one(object->position);
    case Field::Voltage:
        return object->minMv >= 0 && compare(object->minMv, object->maxMv, c, node.value);
    case Field::Current:
        return one(object->currentMa);
    case Field::Power:
        return one(object->powerMw);
    default:
        return false;
    }
}

bool MessageFilter::matches(const PdMessage& m)
{
    // Every message goes past the offer first: a Request's object is known
    // by the offer even when the offer itself is filtered out.
    if (m_needsObjects)
        readObjects(m);
    if (m_criteria.hideGoodCrc && m.isGoodCrc())
        return false;
    if (!m_types.isEmpty() && !m_types.contains(m.name))
        return false;
    if (!m_criteria.sop.isEmpty() && m.sop.compare(m_criteria.sop, Qt::CaseInsensitive) != 0)
        return false;
    if (!m_criteria.role.isEmpty() && !hasRole(m.role, m_criteria.role))
        return false;
    if (!m_criteria.text.isEmpty() && !matchesText(m))
        return false;
    if (m_root < 0)
        return true;
    if (m_objectCount == 0)
        return evaluate(m_root, m, nullptr);
    // A message with several objects passes when one of them satisfies the whole expression.
    for (int k = 0; k < m_objectCount; ++k)
        if (evaluate(m_root, m, &m_objects[size_t(k)]))
            return true;
    return false;
}

} // namespace kvq::decode
