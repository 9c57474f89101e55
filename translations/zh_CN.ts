<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>AlarmLog</name>
    <message>
        <location filename="../qml/session/sidebar/bottom/AlarmLog.qml" line="+53"/>
        <source>报警触发次数过快，已触发报警监控熔断，告警停止。</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>AlarmSetting</name>
    <message>
        <location filename="../qml/session/sidebar/top/AlarmSetting.qml" line="+22"/>
        <source>电压告警</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>电流告警</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>功率告警</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+122"/>
        <location line="+50"/>
        <source>报警声音开关</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-26"/>
        <source>超出协商合同</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-13"/>
        <source>电流裕量</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>持续时间</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Config</name>
    <message>
        <location filename="../qml/config/Config.qml" line="+39"/>
        <source>电压(V)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>电流(A)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>功率(W)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>电阻(R)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>能量(Wh)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>容量(Ah)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>电阻</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>能量</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>容量</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ConnectDevice</name>
    <message>
        <location filename="../protocol/deviceinfo.cpp" line="+80"/>
        <source>设备连接异常</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../firmware/firmwaretransfer.cpp" line="+17"/>
        <source>数据应答异常</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+16"/>
        <source>设备在升级过程中断开连接，固件未完整写入。请重新连接设备：它将以引导模式启动，之后可再次升级。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+24"/>
        <location filename="../firmware/firmwareupgrader.cpp" line="+79"/>
        <source>硬件无应答，请重新连接或更换端口。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-14"/>
        <source>设备类型异常，固件与产品不匹配。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>固件与设备硬件版本不匹配，固件支持最低硬件版本:</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>DataRecord</name>
    <message>
        <location filename="../qml/session/page/DataRecord.qml" line="+105"/>
        <source>显示副图</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>参数测量</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>极值标记</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>设置参数</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>重新开始</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>清空数据</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>自动保存</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>断线续录</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>能量容量清零</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-6"/>
        <source>PD 消息通道</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+7"/>
        <source>保存数据</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>保存光标区间数据</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>加载数据</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-1"/>
        <source>导出 sigrok 会话</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>保存截图</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+121"/>
        <source>保存文件失败。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+144"/>
        <source>停止</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>开始</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+8"/>
        <source>放大</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>缩小</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>显示全部数据</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>恢复上次缩放</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+29"/>
        <source>采集时间:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+9"/>
        <source>点数:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>离线数据</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+97"/>
        <source>包含未识别的文件格式，请重新选择文件。</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>DecodeDataTableView</name>
    <message>
        <location filename="../qml/style/DecodeDataTableView.qml" line="+170"/>
        <source>导出为 CSV…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>导出为 JSON…</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>DecodeTableModel</name>
    <message>
        <location filename="../decode/decodetablemodel.cpp" line="+487"/>
        <source>无测量</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+16"/>
        <source>请求距能力</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>请求的对象</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+13"/>
        <source>PS_RDY 时 VBUS</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>50 ms 后 VBUS</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>200 ms 后 VBUS</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+6"/>
        <source>响应距请求</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>DeviceView</name>
    <message>
        <location filename="../qml/session/sidebar/DeviceView.qml" line="+47"/>
        <source>设备界面</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+10"/>
        <source>基本测量</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>纹波测量</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>数据记录</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>功能应用</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>设置</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>其他</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FileActions</name>
    <message>
        <location filename="../qml/session/FileActions.qml" line="+41"/>
        <source>采集进行中，请先停止采集再打开波形文件。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+4"/>
        <source>协议分析进行中，请先停止分析再打开协议文件。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+19"/>
        <source>打开文件失败。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+30"/>
        <location line="+9"/>
        <source>采集进行中，请先停止采集再保存波形。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-15"/>
        <source>协议分析进行中，请先停止分析再保存为 sigrok 会话。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+21"/>
        <source>生成报告失败：没有可报告的协议数据，或上一份报告仍在生成。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+6"/>
        <source>保存文件失败。</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FirmwareUpgradePopup</name>
    <message>
        <location filename="../qml/popup/FirmwareUpgradePopup.qml" line="+37"/>
        <source>无法连接升级服务，没有远端固件列表。请检查网络连接后重新打开此窗口，或选择“本地”使用固件文件。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>升级服务暂未提供此设备的固件。可选择“本地”使用固件文件。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+70"/>
        <source>请选择正确文件。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+91"/>
        <location line="+204"/>
        <source>固件升级</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-177"/>
        <source>远端</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+7"/>
        <source>本地</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+47"/>
        <source>打开文件</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-34"/>
        <source>退出引导模式</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+45"/>
        <source>开始升级</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+29"/>
        <source>最新版本</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+25"/>
        <source>上次升级因设备断开而中断，固件未完整写入。设备已以引导模式重新连接，可用同一固件重新升级。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>升级因设备断开而中断，固件未完整写入。请重新连接设备，它将以引导模式启动。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+7"/>
        <source>重新升级</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-22"/>
        <source>固件已校验，设备正在重启进入引导模式，随后自动写入固件。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+62"/>
        <source>请选择打开文件</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-250"/>
        <location line="+261"/>
        <source>升级完成</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>HeadTools</name>
    <message>
        <location filename="../qml/session/HeadTools.qml" line="+45"/>
        <source>已停止</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>未连接</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>文件</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>条件暂停</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>离线数据</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+75"/>
        <source>数据记录</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>PD协议分析</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+23"/>
        <source>电压（VBUS）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>电流（IBUS）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>功率（PWR）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+49"/>
        <source>温度：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+87"/>
        <source>设备型号</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>固件版本</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>硬件版本</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>序列号</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>设备状态</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>在线</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+23"/>
        <source>固件升级</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>断开设备连接</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+17"/>
        <source>连接设备</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LoadingWindow</name>
    <message>
        <location filename="../qml/window/LoadingWindow.qml" line="+15"/>
        <source>加载程序资源</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+32"/>
        <source>USB-C 功率计与 PD 协议分析仪</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+16"/>
        <source>Copyright © Korvanex. 保留所有权利。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+5"/>
        <source>本软件仅用于配合 KVQ-M 测量与分析，测量结果请以实际为准。</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MessageExporter</name>
    <message>
        <location filename="../decode/messageexport.cpp" line="+1199"/>
        <location line="+95"/>
        <source>导出失败：%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-54"/>
        <source>导出失败：没有消息表。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+4"/>
        <source>表格正在更新，请稍后再导出。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+31"/>
        <source>导出失败：文件名须以 .csv 或 .json 结尾。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+13"/>
        <source>导出失败：没有采集数据。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <location line="+11"/>
        <source>导出失败：上一次导出尚未结束。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../app/qmltypes.cpp" line="+116"/>
        <source>没有采集数据。</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MessageFilter</name>
    <message>
        <location filename="../decode/messagefilter.cpp" line="+177"/>
        <source>引号没有闭合</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+14"/>
        <source>“!” 后应为 “=”</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+48"/>
        <source>此处不应有 “%1”</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+46"/>
        <source>表达式嵌套过深（最多 %1 层）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+16"/>
        <source>缺少与第 %1 个字符的 “(” 配对的 “)”</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+10"/>
        <source>表达式太长（最多 %1 个条件）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+4"/>
        <source>表达式在此处不完整，应为字段名</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>此处应为字段名</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+7"/>
        <source>未知的字段 “%1”（可用：%2）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+4"/>
        <source>%1 后应为比较符（= != &lt; &lt;= &gt; &gt;=）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>%1 只能用 = 或 != 比较</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>%1 %2 后应为值</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+13"/>
        <source>%1 没有 “%2”（可用：%3）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>未知的消息类型 “%1”（含空格的名称请加引号，如 &quot;GOOD CRC&quot;）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+11"/>
        <source>未知的对象类型 “%1”（可用：Fixed, Variable, Battery, PPS, AVS）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+22"/>
        <source>“%1” 不是数字</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+18"/>
        <source>未知的单位 “%1”（可用：V, mV, A, mA, W, mW, s, ms）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>%1 是个数，没有单位</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>%1 的单位应为 %2，不是 %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+130"/>
        <source>第 %1 个字符：%2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>NegotiationList</name>
    <message>
        <location filename="../qml/style/NegotiationList.qml" line="+26"/>
        <source>时间</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>位置</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>类型</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>电压 V</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>电流 A</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>功率 W</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>能力 → 请求</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>请求 → 响应</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>接受 → PS_RDY</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+60"/>
        <source>违规 (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>违规</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+76"/>
        <source>没有找到协商</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>OfflineData</name>
    <message>
        <location filename="../qml/session/sidebar/top/OfflineData.qml" line="+37"/>
        <source>采集未能停止，离线记录未加载。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+10"/>
        <source>确定删除设备中的 %1 吗？删除后无法恢复。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+52"/>
        <source>加载</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+8"/>
        <location line="+47"/>
        <source>删除</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-30"/>
        <source>无数据记录</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+6"/>
        <source>正在读取…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+22"/>
        <source>删除离线记录</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>取消</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PdFilterBar</name>
    <message>
        <location filename="../qml/session/page/PdFilterBar.qml" line="+35"/>
        <source>控制消息</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>数据消息</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>扩展消息</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+29"/>
        <location line="+67"/>
        <source>全部类型</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-67"/>
        <source>类型 (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+78"/>
        <source>全部 SOP*</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+9"/>
        <source>全部角色</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+10"/>
        <source>搜索名称、备注、原始数据</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+10"/>
        <source>条件，如 voltage &gt;= 15 V and pdo.type = PPS</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ProbeChooser</name>
    <message>
        <location filename="../qml/popup/ProbeChooser.qml" line="+38"/>
        <source>选择探头</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+6"/>
        <source>该 sigrok 会话有多个探头带有通信数据，请选择要分析的探头：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+16"/>
        <source>取消</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+7"/>
        <source>确定</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ProgressComponent</name>
    <message>
        <location filename="../qml/session/ProgressComponent.qml" line="+11"/>
        <source>波形保存中</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>波形加载中</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+60"/>
        <source>停止</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ProtocolAnalysisPD</name>
    <message>
        <location filename="../qml/session/page/ProtocolAnalysisPD.qml" line="+140"/>
        <source>导入表格数据</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+8"/>
        <source>保存表格数据</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+6"/>
        <source>清空表格</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+13"/>
        <source>已过滤 GOOD CRC</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>过滤 GOOD CRC</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+18"/>
        <source>生成报告</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+8"/>
        <source>停止采集</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>开始采集</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+27"/>
        <source>正在过滤…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+40"/>
        <source>包含未识别的文件格式，请重新选择文件。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+41"/>
        <source>详情数据</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>图表数据</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>协商</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ProtocolFile</name>
    <message>
        <location filename="../files/protocolfile.cpp" line="+50"/>
        <location line="+22"/>
        <source>生成通道%1配置文件失败。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-4"/>
        <source>生成原始文件失败。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+44"/>
        <source>缺失通道%1数据目录，已经跳过。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+5"/>
        <source>读取通道%1配置文件失败，已经跳过。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+64"/>
        <source>读取原始文件失败。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-56"/>
        <source>通道%1配置文件有误：%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+79"/>
        <source>申请内存失败，无法写入数据。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-56"/>
        <source>通道%1的缓冲区 %2-%3 既有数据又记为恒定电平。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+12"/>
        <source>通道%1记录了 %2 个采样，但数据只有 %3 个采样。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+162"/>
        <source>保存工程失败。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+10"/>
        <source>生成通道配置文件失败。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>生成电流记录文件失败。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+10"/>
        <source>生成压缩文件失败。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>保存工程异常，错误信息:%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+40"/>
        <source>电流记录文件中有无效的数值（位置 %1）。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-48"/>
        <source>文件被占用，无法删除文件。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+13"/>
        <source>文件被占用，无法覆盖文件。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>保存协议文件：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+14"/>
        <source>解压缩文件失败。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>通道配置文件缺失。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>读取通道配置文件失败。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-145"/>
        <source>缺少起始位置或采样数。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+6"/>
        <source>采样数“%1”无效。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>起始位置“%1”无效。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>块记录超过 %1 行。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+143"/>
        <source>读取电流记录文件失败。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+12"/>
        <source>加载工程异常，错误信息:%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+4"/>
        <source>加载协议文件：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-138"/>
        <source>第 %1 行不是块记录：“%2”。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+18"/>
        <source>通道配置文件第 %1 行无法识别：“%2”。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+10"/>
        <source>通道配置文件中的采样率重复。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+4"/>
        <source>采样率“%1”无效。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+7"/>
        <source>通道配置文件中缺少采样率。</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ProtocolFunctions</name>
    <message>
        <location filename="../qml/session/sidebar/top/ProtocolFunctions.qml" line="+147"/>
        <location line="+16"/>
        <source>触发快充</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-4"/>
        <source>触发</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+35"/>
        <source>档位范围</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>档位设置</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+15"/>
        <location line="+8"/>
        <source>自动检测状态</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-4"/>
        <source>检测协议</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+31"/>
        <source>协议日志</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+17"/>
        <source>使用【快充触发/快充检测】功能可能会申请高压，请断开任何连接到输出端口的设备，如烧毁设备，请自行负责！</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>取消操作</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>继续执行</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QMessageBox</name>
    <message>
        <location filename="../qml/style/QMessageBox.qml" line="+13"/>
        <source>取消</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <location line="+65"/>
        <source>确定</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <location filename="../firmware/updatefw.cpp" line="+83"/>
        <source>文件不存在，请检查路径。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>打开文件失败，请检查文件是否被占用。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>文件异常，请选择Korvanex官方固件文件。</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ReportOpener</name>
    <message>
        <location filename="../qml/popup/ReportOpener.qml" line="+37"/>
        <source>报告已生成</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+17"/>
        <source>关闭</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+7"/>
        <source>打开</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+5"/>
        <source>无法打开报告：</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Session</name>
    <message>
        <location filename="../qml/session/Session.qml" line="+85"/>
        <source>协议调试</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>协议</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>告警</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>离线数据</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+29"/>
        <source>日志</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>告警日志</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>统计数据</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SetPopup</name>
    <message>
        <location filename="../qml/popup/SetPopup.qml" line="+92"/>
        <source>设置</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+22"/>
        <source>自动保存</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>文件类型：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+11"/>
        <source>保存位置：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+41"/>
        <source>参数测量</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-13"/>
        <source>CSV文件</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+16"/>
        <source>统计类型：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-13"/>
        <source>文本编码：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+17"/>
        <source>相对位置</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>绝对位置</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+6"/>
        <source>设备连接后</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>自动采集：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+4"/>
        <source>停止</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <location line="+13"/>
        <source>自动</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-7"/>
        <source>坐标轴范围</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>计算：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+4"/>
        <source>自动（Y轴始终包含0）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+8"/>
        <source>数据颜色</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+5"/>
        <source>初始化所有颜色</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+41"/>
        <source>显示阴影(显示多个阴影可能会造成绘制卡顿)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-104"/>
        <source>请选择路径</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SigrokExport</name>
    <message>
        <location filename="../files/sigrokexport.cpp" line="+131"/>
        <location line="+300"/>
        <source>导出已取消。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-189"/>
        <location line="+113"/>
        <source>不能用导出覆盖打开的文件 %1。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-108"/>
        <location line="+62"/>
        <source>采集数据正在清除，无法导出。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-57"/>
        <source>没有可导出的采集数据。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+111"/>
        <source>没有可导出的波形数据。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+15"/>
        <source>波形数据的时间跨度过长（%1 个采样），无法导出为 sigrok 会话。</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SigrokFile</name>
    <message>
        <location filename="../files/sigrokfile.cpp" line="+99"/>
        <source>不是 sigrok 会话文件。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+6"/>
        <source>sigrok 会话文件缺少 metadata。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+12"/>
        <source>sigrok 会话文件的采样率、探头或数据格式无法使用。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+13"/>
        <location line="+56"/>
        <source>sigrok 会话文件没有采样数据。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-48"/>
        <source>sigrok 会话文件缺少采样数据 %1，无法接续。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+6"/>
        <source>sigrok 会话文件的 %1 超过 1 GiB，无法读取。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+11"/>
        <source>sigrok 会话文件中没有探头 %1。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+13"/>
        <source>sigrok 会话文件有 %1 个采样，超出了采集存储的容量。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+48"/>
        <source>sigrok 会话文件已损坏。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+26"/>
        <source>申请内存失败，无法写入数据。</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Startup</name>
    <message>
        <location filename="../app/startup.cpp" line="+155"/>
        <source>上次更新被中断，安装的文件无法恢复一致，程序不能启动。请重新安装本程序。
%1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>StatisticData</name>
    <message>
        <location filename="../qml/session/sidebar/bottom/StatisticData.qml" line="+35"/>
        <source>电压</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>电流</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>功率</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+35"/>
        <source>总体统计</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>窗口统计</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>游标统计</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+20"/>
        <source>平均：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>最小：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>最大：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>时长：</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>StopCondition</name>
    <message>
        <location filename="../qml/session/StopCondition.qml" line="+30"/>
        <source>暂停条件</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+6"/>
        <source>禁用</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>功率</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>电流</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>电压</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+10"/>
        <source>触发小于</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+19"/>
        <source>持续时间</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ThreadDownload</name>
    <message>
        <location filename="../firmware/firmwareupgrader.cpp" line="-22"/>
        <source>固件校验失败，已删除下载的文件。</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ThreadWork</name>
    <message>
        <location filename="../files/waveformfile.cpp" line="+40"/>
        <source>电压(V)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>电流(A)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>功率(W)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>D+(V)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>D-(V)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>C1(V)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>C2(V)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>电阻(R)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>能量(Wh)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>容量(Ah)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>时间(ms)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UpdateDownloadClient</name>
    <message>
        <location filename="../update/downloadclient.cpp" line="+164"/>
        <source>Refusing an update server that is not reached over HTTPS.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Invalid update service URL.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+6"/>
        <location line="+87"/>
        <source>Failed to open update session</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-72"/>
        <source>The update response is too large.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Failed to send update request</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+30"/>
        <source>Failed to get download token.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+6"/>
        <source>Failed to parse download token response.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+7"/>
        <source>Download token is empty.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+50"/>
        <location line="+57"/>
        <location line="+5"/>
        <location line="+55"/>
        <location line="+154"/>
        <source>Failed to save update file.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-250"/>
        <source>The download ended after %1 of %2 bytes.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+63"/>
        <source>The server resumed the file at the wrong place.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+46"/>
        <source>Download canceled.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+112"/>
        <source>Failed to create download directory.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+51"/>
        <location line="+31"/>
        <source>Update path is empty.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-15"/>
        <location line="+5"/>
        <source>Failed to download update text.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-305"/>
        <location line="+5"/>
        <location line="+268"/>
        <location line="+51"/>
        <source>Failed to download update file.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UpdatePopup</name>
    <message>
        <location filename="../qml/popup/UpdatePopup.qml" line="+95"/>
        <source>在线升级</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+8"/>
        <source>内测版本</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>已是最新版本</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+60"/>
        <source>不再提醒此版本</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+14"/>
        <source>更新</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-44"/>
        <source>正在检查更新…</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>WaveformData</name>
    <message>
        <location filename="../files/autosave.cpp" line="+71"/>
        <source>自动保存写入文件失败，自动保存已停止。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+64"/>
        <location line="+82"/>
        <source>自动保存文件完成。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+80"/>
        <source>自动保存文件：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../files/waveformfile.cpp" line="+3"/>
        <source>电压(V)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>电流(A)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>功率(W)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>D+(V)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>D-(V)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>C1(V)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>C2(V)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>电阻(R)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>能量(Wh)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>容量(Ah)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>时间(ms)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>WaveformView</name>
    <message>
        <location filename="../view/overlay.cpp" line="+164"/>
        <source>电压(V): </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>电流(A): </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>功率(W): </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+5"/>
        <source>电阻(R): </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>能量(Wh): </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>容量(Ah): </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+76"/>
        <source>时间:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>容量(Ah):</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>能量(Wh):</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+88"/>
        <location line="+23"/>
        <source>窗口MAX</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-21"/>
        <location line="+27"/>
        <source>窗口MIN</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-8"/>
        <source>全局MAX</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+6"/>
        <source>全局MIN</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+7"/>
        <source>窗口MAX  %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>窗口MIN  %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>全局MAX  %1  @ %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>全局MIN  %1  @ %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../view/screenshot.cpp" line="+30"/>
        <source>全部</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>窗口</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>统计</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>累计时间</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>容量(Ah)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>能量(Wh)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>点数</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ZipHelper</name>
    <message>
        <location filename="../files/ziphelper.cpp" line="+40"/>
        <source>压缩文件的成员 %1 已损坏。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+24"/>
        <source>压缩文件的成员过多。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <location line="+26"/>
        <source>压缩文件已损坏。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-5"/>
        <source>压缩文件的成员 %1 出现了不止一次。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+18"/>
        <source>压缩文件的成员 %1 与 %2 共用数据，文件不可信。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+18"/>
        <location line="+380"/>
        <source>压缩文件的成员 %1 过大：%2 字节，最多 %3 字节。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-351"/>
        <location line="+12"/>
        <source>压缩文件的成员 %1 已损坏（长度与声明不符）。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>压缩文件的成员 %1 已损坏（校验和不符）。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+137"/>
        <source>文件展开后需要 %1 MiB，超出了可用的内存（%2 MiB）。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>文件展开后需要 %1 MiB，超出了可用的磁盘空间（%2 MiB）。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+190"/>
        <source>压缩文件的成员 %1 指向目标文件夹以外或是链接，已拒绝。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-295"/>
        <location line="+323"/>
        <location line="+20"/>
        <location line="+4"/>
        <source>无法写入 %1。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-6"/>
        <source>磁盘空间不足，解压缩已中止。</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>kvq::FramelessWindow</name>
    <message>
        <location filename="../app/framelesswindow.cpp" line="+182"/>
        <source>注册USB事件失败</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+287"/>
        <source>初始化协议解码库失败，无法使用协议解码库。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>获取解码库列表失败。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>解码库列表为空。</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>kvq::SessionController</name>
    <message>
        <location filename="../session/sessioncontroller.cpp" line="+116"/>
        <source>功率</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>电流</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>电压</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+5"/>
        <source>满足暂停条件，停止记录：%1小于%2 %3，持续%4秒</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+137"/>
        <source>设备以升级模式接入，断线前的记录已结束。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>接入的设备（序列号 %1）不是记录中的设备（序列号 %2），记录已结束。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+11"/>
        <source>自动保存路径：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+11"/>
        <source>已断开设备连接，记录已结束。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+26"/>
        <source>断线续录已关闭，记录已结束。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+39"/>
        <source>设备未提供序列号，无法断线续录，记录已结束。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+11"/>
        <source>与设备的连接中断，等待同一设备（序列号 %1）重新连接后继续记录。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+45"/>
        <source>设备重新连接后未能继续记录。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>设备已重新连接，记录继续；中断 %1 秒。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+12"/>
        <source>能量和容量已清零，记录继续。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+195"/>
        <source>加载协议文件：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+138"/>
        <source>自动保存创建文件失败。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+14"/>
        <location line="+20"/>
        <source>保存波形文件：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+47"/>
        <source>文件无法打开，当前数据保持不变：%1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>kvq::ThreadRead</name>
    <message>
        <location filename="../session/threadread.cpp" line="+212"/>
        <source>内存溢出，请使用64位软件或更高配置电脑！</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>数据异常，采集中止！</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>数据超出限定值，无法继续采集！</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>内存映射文件创建失败，请检查缓存目录访问权限！</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>kvq::UpdateHost</name>
    <message>
        <location filename="../app/updatehost.cpp" line="+137"/>
        <source>此安装由系统软件包管理，请用软件包管理器（apt）升级。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+4"/>
        <source>删除文件失败，请检查更新程序是否启动中。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+13"/>
        <source>权限不足，请以管理员权限启动后再试。</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>kvq::decode::DecodeController</name>
    <message>
        <location filename="../decode/decodecontroller.cpp" line="+182"/>
        <source>内存不足，请检查内存。</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>kvq::files::ThreadWork</name>
    <message>
        <location filename="../files/threadwork.cpp" line="+92"/>
        <source>保存波形文件：无法打开文件</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-11"/>
        <source>保存波形文件：保存完成。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+9"/>
        <source>保存波形文件：停止保存。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>保存波形文件：光标之间没有数据。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>保存波形文件：写入文件失败</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-1"/>
        <source>保存波形文件：创建表失败</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+26"/>
        <source>读取文件：%1 行无法识别、超出范围或时间早于前一行，已跳过（第一处：第 %2 行）。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+4"/>
        <source>读取文件：%1 行含有非数值，已按 0 读入（第一处：第 %2 行）。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+4"/>
        <source>打开文件成功。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>停止打开文件。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-24"/>
        <location line="+1"/>
        <source>打开文件失败：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>文件数据异常，无法识别。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>读取文件出错：%1（%2）</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>kvq::firmware::ThreadDownload</name>
    <message>
        <location filename="../firmware/threaddownload.cpp" line="+43"/>
        <location line="+27"/>
        <source>访问云端服务器出错。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-20"/>
        <source>云端固件缺少校验值，已拒绝使用。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+15"/>
        <source>正在下载固件。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+12"/>
        <source>固件校验失败，已删除下载的文件。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>固件下载到本地完成。</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>kvq::usb::ConnectDevice</name>
    <message>
        <location filename="../device/connectdevice.cpp" line="+128"/>
        <source>读取设备权限不足，请提升程序权限再尝试。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>无设备可连接。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+88"/>
        <source>固件版本过低，请升级固件后再使用。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+19"/>
        <source>设备连接异常，请重新插拔设备后再连接。</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>kvq::view::MessageLane</name>
    <message>
        <location filename="../view/messagelane.cpp" line="+214"/>
        <source>未对齐</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+44"/>
        <source>%1 等 %2 条消息</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>(从捕获开始计时，未与测量对齐)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>kvq::view::WaveformView</name>
    <message>
        <location filename="../view/waveformview.cpp" line="+248"/>
        <source>电压</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>电流</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>功率</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+10"/>
        <source>电阻</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>能量</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>容量</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1087"/>
        <source>保存截图：</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>kvq::waveform::WaveformData</name>
    <message>
        <location filename="../waveform/waveformdata.cpp" line="+191"/>
        <source>内存不足，记录已停止，已记录的数据仍保留。</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <location filename="../qml/main.qml" line="+155"/>
        <source>已保存 sigrok 会话：%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>已导出 %1 条消息：%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>导出已取消。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+85"/>
        <source>请选择保存文件路径</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>请选择打开文件</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+252"/>
        <source>检查更新失败，请检查网络连接。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+13"/>
        <source>获取固件更新失败，请检查网络连接。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+36"/>
        <source>报告已保存：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>报告未能保存：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+18"/>
        <source>导出中</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+63"/>
        <source>错误</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+23"/>
        <source>已连接设备</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+9"/>
        <source>设备断开连接</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+28"/>
        <source>加载协议库</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
