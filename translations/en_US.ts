<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>AlarmLog</name>
    <message>
        <location filename="../qml/session/sidebar/bottom/AlarmLog.qml" line="+53"/>
        <source>报警触发次数过快，已触发报警监控熔断，告警停止。</source>
        <translation>Alarm trig freq too high, alarm paused.</translation>
    </message>
</context>
<context>
    <name>AlarmSetting</name>
    <message>
        <location filename="../qml/session/sidebar/top/AlarmSetting.qml" line="+22"/>
        <source>电压告警</source>
        <translation>Voltage Alarm</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>电流告警</source>
        <translation>Current Alarm</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>功率告警</source>
        <translation>Power Alarm</translation>
    </message>
    <message>
        <location line="+122"/>
        <location line="+50"/>
        <source>报警声音开关</source>
        <translation>Alarm Sound Toggle</translation>
    </message>
    <message>
        <location line="-26"/>
        <source>超出协商合同</source>
        <translation>Outside the contract</translation>
    </message>
    <message>
        <location line="-13"/>
        <source>电流裕量</source>
        <translation>Current margin</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>持续时间</source>
        <translation>Duration</translation>
    </message>
</context>
<context>
    <name>Config</name>
    <message>
        <location filename="../qml/config/Config.qml" line="+39"/>
        <source>电压(V)</source>
        <translation>Volt(V)</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>电流(A)</source>
        <translation>Curr(A)</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>功率(W)</source>
        <translation>Pwr(W)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>电阻(R)</source>
        <translation>Res(R)</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>能量(Wh)</source>
        <translation>Enrg(Wh)</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>容量(Ah)</source>
        <translation>Cap(Ah)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>电阻</source>
        <translation>Res</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>能量</source>
        <translation>Enrg</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>容量</source>
        <translation>Cap</translation>
    </message>
</context>
<context>
    <name>ConnectDevice</name>
    <message>
        <location filename="../protocol/deviceinfo.cpp" line="+80"/>
        <source>设备连接异常</source>
        <translation>Device Connection Abnormal</translation>
    </message>
    <message>
        <location filename="../firmware/firmwaretransfer.cpp" line="+17"/>
        <source>数据应答异常</source>
        <translation>Data Response Abnormal</translation>
    </message>
    <message>
        <location line="+16"/>
        <source>设备在升级过程中断开连接，固件未完整写入。请重新连接设备：它将以引导模式启动，之后可再次升级。</source>
        <translation>The meter was disconnected during the upgrade; the firmware was not written completely. Reconnect the meter: it will start in its bootloader and can then be flashed again.</translation>
    </message>
    <message>
        <location line="+24"/>
        <location filename="../firmware/firmwareupgrader.cpp" line="+79"/>
        <source>硬件无应答，请重新连接或更换端口。</source>
        <translation>No hardware response. Please reconnect or change the port.</translation>
    </message>
    <message>
        <location line="-14"/>
        <source>设备类型异常，固件与产品不匹配。</source>
        <translation>Device type abnormal. Firmware does not match the product.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>固件与设备硬件版本不匹配，固件支持最低硬件版本:</source>
        <translation>Firmware does not match the device hardware version. Minimum hardware version supported by firmware:</translation>
    </message>
</context>
<context>
    <name>DataRecord</name>
    <message>
        <location filename="../qml/session/page/DataRecord.qml" line="+105"/>
        <source>显示副图</source>
        <translation>Sub Chart</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>参数测量</source>
        <translation>Measure</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>极值标记</source>
        <translation>Extrema Markers</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>设置参数</source>
        <translation>Settings</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>重新开始</source>
        <translation>Restart</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>清空数据</source>
        <translation>Clear Data</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>自动保存</source>
        <translation>Auto-Save</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>断线续录</source>
        <translation>Reconnect and continue</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>能量容量清零</source>
        <translation>Reset counters</translation>
    </message>
    <message>
        <location line="-6"/>
        <source>PD 消息通道</source>
        <translation>PD message lane</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>保存数据</source>
        <translation>Save Data</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>保存光标区间数据</source>
        <translation>Save Data Between Cursors</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>加载数据</source>
        <translation>Load Data</translation>
    </message>
    <message>
        <location line="-1"/>
        <source>导出 sigrok 会话</source>
        <translation>Export sigrok session</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>保存截图</source>
        <translation>Screenshot</translation>
    </message>
    <message>
        <location line="+121"/>
        <source>保存文件失败。</source>
        <translation>Failed to Save File</translation>
    </message>
    <message>
        <location line="+144"/>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>放大</source>
        <translation>Zoom In</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>缩小</source>
        <translation>Zoom Out</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>显示全部数据</source>
        <translation>Show All Data</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>恢复上次缩放</source>
        <translation>Previous Zoom</translation>
    </message>
    <message>
        <location line="+29"/>
        <source>采集时间:</source>
        <translation>Acquisition Time:</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>点数:</source>
        <translation>Points:</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>离线数据</source>
        <translation>Offline data</translation>
    </message>
    <message>
        <location line="+97"/>
        <source>包含未识别的文件格式，请重新选择文件。</source>
        <translation>Unrecognized file format included. Please reselect the file.</translation>
    </message>
</context>
<context>
    <name>DecodeDataTableView</name>
    <message>
        <location filename="../qml/style/DecodeDataTableView.qml" line="+170"/>
        <source>导出为 CSV…</source>
        <translation>Export as CSV…</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>导出为 JSON…</source>
        <translation>Export as JSON…</translation>
    </message>
</context>
<context>
    <name>DecodeTableModel</name>
    <message>
        <location filename="../decode/decodetablemodel.cpp" line="+487"/>
        <source>无测量</source>
        <translation>no measurement</translation>
    </message>
    <message>
        <location line="+16"/>
        <source>请求距能力</source>
        <translation>Request after caps</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>请求的对象</source>
        <translation>Requested object</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>PS_RDY 时 VBUS</source>
        <translation>VBUS at PS_RDY</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>50 ms 后 VBUS</source>
        <translation>VBUS 50 ms later</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>200 ms 后 VBUS</source>
        <translation>VBUS 200 ms later</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>响应距请求</source>
        <translation>Response after request</translation>
    </message>
</context>
<context>
    <name>DeviceView</name>
    <message>
        <location filename="../qml/session/sidebar/DeviceView.qml" line="+47"/>
        <source>设备界面</source>
        <translation>Device Interface</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>基本测量</source>
        <translation>Basic</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>纹波测量</source>
        <translation>Ripple</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>数据记录</source>
        <translation>Record</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>功能应用</source>
        <translation>Function</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>其他</source>
        <translation>Other</translation>
    </message>
</context>
<context>
    <name>FileActions</name>
    <message>
        <location filename="../qml/session/FileActions.qml" line="+41"/>
        <source>采集进行中，请先停止采集再打开波形文件。</source>
        <translation>Acquisition is running. Stop it before opening a waveform file.</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>协议分析进行中，请先停止分析再打开协议文件。</source>
        <translation>PD analysis is running. Stop it before opening a protocol file.</translation>
    </message>
    <message>
        <location line="+19"/>
        <source>打开文件失败。</source>
        <translation>Failed to Open File</translation>
    </message>
    <message>
        <location line="+30"/>
        <location line="+9"/>
        <source>采集进行中，请先停止采集再保存波形。</source>
        <translation>Acquisition is running. Stop it before saving the waveform.</translation>
    </message>
    <message>
        <location line="-15"/>
        <source>协议分析进行中，请先停止分析再保存为 sigrok 会话。</source>
        <translation>PD analysis is running; stop it before saving a sigrok session.</translation>
    </message>
    <message>
        <location line="+21"/>
        <source>生成报告失败：没有可报告的协议数据，或上一份报告仍在生成。</source>
        <translation>The report was not made: there are no protocol data to report, or the last report is still being written.</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>保存文件失败。</source>
        <translation>Failed to Save File</translation>
    </message>
</context>
<context>
    <name>FirmwareUpgradePopup</name>
    <message>
        <location filename="../qml/popup/FirmwareUpgradePopup.qml" line="+37"/>
        <source>无法连接升级服务，没有远端固件列表。请检查网络连接后重新打开此窗口，或选择“本地”使用固件文件。</source>
        <translation>The update service could not be reached, so there is no remote firmware list. Check the network connection and open this window again, or choose &quot;Local&quot; to use a firmware file.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>升级服务暂未提供此设备的固件。可选择“本地”使用固件文件。</source>
        <translation>The update service offers no firmware for this meter yet. Choose &quot;Local&quot; to use a firmware file.</translation>
    </message>
    <message>
        <location line="+70"/>
        <source>请选择正确文件。</source>
        <translation>Please select the correct file.</translation>
    </message>
    <message>
        <location line="+91"/>
        <location line="+204"/>
        <source>固件升级</source>
        <translation>Firmware Update</translation>
    </message>
    <message>
        <location line="-177"/>
        <source>远端</source>
        <translation>Remote</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>本地</source>
        <translation>Local</translation>
    </message>
    <message>
        <location line="+47"/>
        <source>打开文件</source>
        <translation>Open File</translation>
    </message>
    <message>
        <location line="-34"/>
        <source>退出引导模式</source>
        <translation>Leave Boot Mode</translation>
    </message>
    <message>
        <location line="+45"/>
        <source>开始升级</source>
        <translation>Upgrade</translation>
    </message>
    <message>
        <location line="+29"/>
        <source>最新版本</source>
        <translation>Latest Version</translation>
    </message>
    <message>
        <location line="+25"/>
        <source>上次升级因设备断开而中断，固件未完整写入。设备已以引导模式重新连接，可用同一固件重新升级。</source>
        <translation>The last upgrade was interrupted because the meter was disconnected; the firmware was not written completely. The meter is back in its bootloader: flash the same firmware again.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>升级因设备断开而中断，固件未完整写入。请重新连接设备，它将以引导模式启动。</source>
        <translation>The upgrade was interrupted because the meter was disconnected; the firmware was not written completely. Reconnect the meter: it will start in its bootloader.</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>重新升级</source>
        <translation>Flash Again</translation>
    </message>
    <message>
        <location line="-22"/>
        <source>固件已校验，设备正在重启进入引导模式，随后自动写入固件。</source>
        <translation>Firmware checked. The meter is restarting into boot mode; the firmware is written next.</translation>
    </message>
    <message>
        <location line="+62"/>
        <source>请选择打开文件</source>
        <translation>Please select a file to open.</translation>
    </message>
    <message>
        <location line="-250"/>
        <location line="+261"/>
        <source>升级完成</source>
        <translation>Update Completed</translation>
    </message>
</context>
<context>
    <name>HeadTools</name>
    <message>
        <location filename="../qml/session/HeadTools.qml" line="+45"/>
        <source>已停止</source>
        <translation>Stopped</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>未连接</source>
        <translation>Disconnected</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>文件</source>
        <translation>File</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>条件暂停</source>
        <translation>Pause condition</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>离线数据</source>
        <translation>Offline</translation>
    </message>
    <message>
        <location line="+75"/>
        <source>数据记录</source>
        <translation>Data Rec</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>PD协议分析</source>
        <translation>PD sniffer</translation>
    </message>
    <message>
        <location line="+23"/>
        <source>电压（VBUS）</source>
        <translation>Volt（VBUS）</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>电流（IBUS）</source>
        <translation>Curr（IBUS）</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>功率（PWR）</source>
        <translation>Power（PWR）</translation>
    </message>
    <message>
        <location line="+49"/>
        <source>温度：</source>
        <translation>Temp: </translation>
    </message>
    <message>
        <location line="+87"/>
        <source>设备型号</source>
        <translation>Model</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>固件版本</source>
        <translation>FW Ver.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>硬件版本</source>
        <translation>HW Ver.</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>序列号</source>
        <translation>SN</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>设备状态</source>
        <translation>Dev Status</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>在线</source>
        <translation>Online</translation>
    </message>
    <message>
        <location line="+23"/>
        <source>固件升级</source>
        <translation>Firmware Update</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>断开设备连接</source>
        <translation>Disconnect Device</translation>
    </message>
    <message>
        <location line="+17"/>
        <source>连接设备</source>
        <translation>Connect Device</translation>
    </message>
</context>
<context>
    <name>LoadingWindow</name>
    <message>
        <location filename="../qml/window/LoadingWindow.qml" line="+15"/>
        <source>加载程序资源</source>
        <translation>Loading Program Resources</translation>
    </message>
    <message>
        <location line="+32"/>
        <source>USB-C 功率计与 PD 协议分析仪</source>
        <translation>USB-C power meter and PD analyser</translation>
    </message>
    <message>
        <location line="+16"/>
        <source>Copyright © Korvanex. 保留所有权利。</source>
        <translation>Copyright © Korvanex. All rights reserved.</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>本软件仅用于配合 KVQ-M 测量与分析，测量结果请以实际为准。</source>
        <translation>This software measures and analyses with the KVQ-M; always check results against the real circuit.</translation>
    </message>
</context>
<context>
    <name>MessageExporter</name>
    <message>
        <location filename="../decode/messageexport.cpp" line="+1199"/>
        <location line="+95"/>
        <source>导出失败：%1</source>
        <translation>Export failed: %1</translation>
    </message>
    <message>
        <location line="-54"/>
        <source>导出失败：没有消息表。</source>
        <translation>Export failed: there is no message table.</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>表格正在更新，请稍后再导出。</source>
        <translation>The table is being updated; export again in a moment.</translation>
    </message>
    <message>
        <location line="+31"/>
        <source>导出失败：文件名须以 .csv 或 .json 结尾。</source>
        <translation>Export failed: the file name must end in .csv or .json.</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>导出失败：没有采集数据。</source>
        <translation>Export failed: there is no capture.</translation>
    </message>
    <message>
        <location line="+2"/>
        <location line="+11"/>
        <source>导出失败：上一次导出尚未结束。</source>
        <translation>Export failed: the previous export has not finished.</translation>
    </message>
    <message>
        <location filename="../app/qmltypes.cpp" line="+116"/>
        <source>没有采集数据。</source>
        <translation>There is no capture.</translation>
    </message>
</context>
<context>
    <name>MessageFilter</name>
    <message>
        <location filename="../decode/messagefilter.cpp" line="+177"/>
        <source>引号没有闭合</source>
        <translation>the quotation mark is not closed</translation>
    </message>
    <message>
        <location line="+14"/>
        <source>“!” 后应为 “=”</source>
        <translation>&quot;!&quot; must be followed by &quot;=&quot;</translation>
    </message>
    <message>
        <location line="+48"/>
        <source>此处不应有 “%1”</source>
        <translation>unexpected &quot;%1&quot;</translation>
    </message>
    <message>
        <location line="+46"/>
        <source>表达式嵌套过深（最多 %1 层）</source>
        <translation>the expression nests too deep (at most %1 levels)</translation>
    </message>
    <message>
        <location line="+16"/>
        <source>缺少与第 %1 个字符的 “(” 配对的 “)”</source>
        <translation>missing &quot;)&quot; for the &quot;(&quot; at character %1</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>表达式太长（最多 %1 个条件）</source>
        <translation>the expression is too long (at most %1 conditions)</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>表达式在此处不完整，应为字段名</source>
        <translation>the expression ends here; a field name is missing</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>此处应为字段名</source>
        <translation>a field name is expected here</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>未知的字段 “%1”（可用：%2）</source>
        <translation>unknown field &quot;%1&quot; (fields: %2)</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>%1 后应为比较符（= != &lt; &lt;= &gt; &gt;=）</source>
        <translation>%1 must be followed by a comparison (= != &lt; &lt;= &gt; &gt;=)</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>%1 只能用 = 或 != 比较</source>
        <translation>%1 can only be compared with = or !=</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>%1 %2 后应为值</source>
        <translation>a value is missing after %1 %2</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>%1 没有 “%2”（可用：%3）</source>
        <translation>%1 has no &quot;%2&quot; (values: %3)</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>未知的消息类型 “%1”（含空格的名称请加引号，如 &quot;GOOD CRC&quot;）</source>
        <translation>unknown message type &quot;%1&quot; (put a name with spaces in quotes, as in &quot;GOOD CRC&quot;)</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>未知的对象类型 “%1”（可用：Fixed, Variable, Battery, PPS, AVS）</source>
        <translation>unknown object type &quot;%1&quot; (types: Fixed, Variable, Battery, PPS, AVS)</translation>
    </message>
    <message>
        <location line="+22"/>
        <source>“%1” 不是数字</source>
        <translation>&quot;%1&quot; is not a number</translation>
    </message>
    <message>
        <location line="+18"/>
        <source>未知的单位 “%1”（可用：V, mV, A, mA, W, mW, s, ms）</source>
        <translation>unknown unit &quot;%1&quot; (units: V, mV, A, mA, W, mW, s, ms)</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>%1 是个数，没有单位</source>
        <translation>%1 is a count and takes no unit</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>%1 的单位应为 %2，不是 %3</source>
        <translation>%1 is in %2, not in %3</translation>
    </message>
    <message>
        <location line="+130"/>
        <source>第 %1 个字符：%2</source>
        <translation>At character %1: %2</translation>
    </message>
</context>
<context>
    <name>NegotiationList</name>
    <message>
        <location filename="../qml/style/NegotiationList.qml" line="+26"/>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>位置</source>
        <translation>Pos</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>类型</source>
        <translation>Kind</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>电压 V</source>
        <translation>Volts</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>电流 A</source>
        <translation>Amps</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>功率 W</source>
        <translation>Watts</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>能力 → 请求</source>
        <translation>Caps → Request</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>请求 → 响应</source>
        <translation>Request → Response</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>接受 → PS_RDY</source>
        <translation>Accept → PS_RDY</translation>
    </message>
    <message>
        <location line="+60"/>
        <source>违规 (%1)</source>
        <translation>Violations (%1)</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>违规</source>
        <translation>Violations</translation>
    </message>
    <message>
        <location line="+76"/>
        <source>没有找到协商</source>
        <translation>No negotiation found</translation>
    </message>
</context>
<context>
    <name>OfflineData</name>
    <message>
        <location filename="../qml/session/sidebar/top/OfflineData.qml" line="+37"/>
        <source>采集未能停止，离线记录未加载。</source>
        <translation>Acquisition could not be stopped; the offline record was not loaded.</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>确定删除设备中的 %1 吗？删除后无法恢复。</source>
        <translation>Delete %1 from the device? This cannot be undone.</translation>
    </message>
    <message>
        <location line="+52"/>
        <source>加载</source>
        <translation>Load</translation>
    </message>
    <message>
        <location line="+8"/>
        <location line="+47"/>
        <source>删除</source>
        <translation>Del</translation>
    </message>
    <message>
        <location line="-30"/>
        <source>无数据记录</source>
        <translation>No Data Records</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>正在读取…</source>
        <translation>Reading…</translation>
    </message>
    <message>
        <location line="+22"/>
        <source>删除离线记录</source>
        <translation>Delete Offline Record</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>PdFilterBar</name>
    <message>
        <location filename="../qml/session/page/PdFilterBar.qml" line="+35"/>
        <source>控制消息</source>
        <translation>Control messages</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>数据消息</source>
        <translation>Data messages</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>扩展消息</source>
        <translation>Extended messages</translation>
    </message>
    <message>
        <location line="+29"/>
        <location line="+67"/>
        <source>全部类型</source>
        <translation>All types</translation>
    </message>
    <message>
        <location line="-67"/>
        <source>类型 (%1)</source>
        <translation>Types (%1)</translation>
    </message>
    <message>
        <location line="+78"/>
        <source>全部 SOP*</source>
        <translation>All SOP*</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>全部角色</source>
        <translation>All roles</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>搜索名称、备注、原始数据</source>
        <translation>Search name, note, raw bytes</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>条件，如 voltage &gt;= 15 V and pdo.type = PPS</source>
        <translation>Condition, e.g. voltage &gt;= 15 V and pdo.type = PPS</translation>
    </message>
</context>
<context>
    <name>ProbeChooser</name>
    <message>
        <location filename="../qml/popup/ProbeChooser.qml" line="+38"/>
        <source>选择探头</source>
        <translation>Choose a Probe</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>该 sigrok 会话有多个探头带有通信数据，请选择要分析的探头：</source>
        <translation>Several probes of this sigrok session carry traffic. Choose the one to analyse:</translation>
    </message>
    <message>
        <location line="+16"/>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>ProgressComponent</name>
    <message>
        <location filename="../qml/session/ProgressComponent.qml" line="+11"/>
        <source>波形保存中</source>
        <translation>Waveform Saving</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>波形加载中</source>
        <translation>Waveform Loading</translation>
    </message>
    <message>
        <location line="+60"/>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
</context>
<context>
    <name>ProtocolAnalysisPD</name>
    <message>
        <location filename="../qml/session/page/ProtocolAnalysisPD.qml" line="+140"/>
        <source>导入表格数据</source>
        <translation>Import Table Data</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>保存表格数据</source>
        <translation>Save Table Data</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>清空表格</source>
        <translation>Clear Table Data</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>已过滤 GOOD CRC</source>
        <translation>GOOD CRC Filtered</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>过滤 GOOD CRC</source>
        <translation>Filter GOOD CRC</translation>
    </message>
    <message>
        <location line="+18"/>
        <source>生成报告</source>
        <translation>Report</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>停止采集</source>
        <translation>Stop Acquisition</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>开始采集</source>
        <translation>Start Acquisition</translation>
    </message>
    <message>
        <location line="+27"/>
        <source>正在过滤…</source>
        <translation>Filtering…</translation>
    </message>
    <message>
        <location line="+40"/>
        <source>包含未识别的文件格式，请重新选择文件。</source>
        <translation>Unrecognized file format included. Please reselect the file.</translation>
    </message>
    <message>
        <location line="+41"/>
        <source>详情数据</source>
        <translation>Detailed Data</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>图表数据</source>
        <translation>Chart Data</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>协商</source>
        <translation>Negotiations</translation>
    </message>
</context>
<context>
    <name>ProtocolFile</name>
    <message>
        <location filename="../files/protocolfile.cpp" line="+50"/>
        <location line="+22"/>
        <source>生成通道%1配置文件失败。</source>
        <translation>Failed to Generate Channel %1 Configuration File.</translation>
    </message>
    <message>
        <location line="-4"/>
        <source>生成原始文件失败。</source>
        <translation>Failed to Generate Raw File.</translation>
    </message>
    <message>
        <location line="+44"/>
        <source>缺失通道%1数据目录，已经跳过。</source>
        <translation>Missing Channel %1 Data Directory; Skipped.</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>读取通道%1配置文件失败，已经跳过。</source>
        <translation>Failed to Read Channel %1 Configuration File; Skipped.</translation>
    </message>
    <message>
        <location line="+64"/>
        <source>读取原始文件失败。</source>
        <translation>Failed to Read Raw File.</translation>
    </message>
    <message>
        <location line="-56"/>
        <source>通道%1配置文件有误：%2</source>
        <translation>Channel %1 configuration file is invalid: %2</translation>
    </message>
    <message>
        <location line="+79"/>
        <source>申请内存失败，无法写入数据。</source>
        <translation>Failed to Allocate Memory; Cannot Write Data.</translation>
    </message>
    <message>
        <location line="-56"/>
        <source>通道%1的缓冲区 %2-%3 既有数据又记为恒定电平。</source>
        <translation>Buffer %2-%3 of channel %1 has data and is also recorded as constant.</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>通道%1记录了 %2 个采样，但数据只有 %3 个采样。</source>
        <translation>Channel %1 records %2 samples, but its data hold only %3 samples.</translation>
    </message>
    <message>
        <location line="+162"/>
        <source>保存工程失败。</source>
        <translation>Failed to Save the Project.</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>生成通道配置文件失败。</source>
        <translation>Failed to Generate Channel Configuration File.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>生成电流记录文件失败。</source>
        <translation>Failed to Generate Current Log File.</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>生成压缩文件失败。</source>
        <translation>Failed to Generate Compressed File.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>保存工程异常，错误信息:%1</source>
        <translation>Project Saving Exception; Error Message: %1</translation>
    </message>
    <message>
        <location line="+40"/>
        <source>电流记录文件中有无效的数值（位置 %1）。</source>
        <translation>The current log file holds an invalid value (at %1).</translation>
    </message>
    <message>
        <location line="-48"/>
        <source>文件被占用，无法删除文件。</source>
        <translation>File Is in Use; Cannot Delete the File.</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>文件被占用，无法覆盖文件。</source>
        <translation>File Is in Use; Cannot Overwrite the File.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>保存协议文件：</source>
        <translation>Save Protocol File:</translation>
    </message>
    <message>
        <location line="+14"/>
        <source>解压缩文件失败。</source>
        <translation>Failed to Decompress the File.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>通道配置文件缺失。</source>
        <translation>Channel Configuration File Is Missing.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>读取通道配置文件失败。</source>
        <translation>Failed to Read Channel Configuration File.</translation>
    </message>
    <message>
        <location line="-145"/>
        <source>缺少起始位置或采样数。</source>
        <translation>The start offset or the sample count is missing.</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>采样数“%1”无效。</source>
        <translation>Invalid sample count &quot;%1&quot;.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>起始位置“%1”无效。</source>
        <translation>Invalid start offset &quot;%1&quot;.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>块记录超过 %1 行。</source>
        <translation>More than %1 block lines.</translation>
    </message>
    <message>
        <location line="+143"/>
        <source>读取电流记录文件失败。</source>
        <translation>Failed to Read Current Log File.</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>加载工程异常，错误信息:%1</source>
        <translation>Project Loading Exception; Error Message: %1</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>加载协议文件：</source>
        <translation>Load Protocol File:</translation>
    </message>
    <message>
        <location line="-138"/>
        <source>第 %1 行不是块记录：“%2”。</source>
        <translation>Line %1 is not a block line: &quot;%2&quot;.</translation>
    </message>
    <message>
        <location line="+18"/>
        <source>通道配置文件第 %1 行无法识别：“%2”。</source>
        <translation>Line %1 of the channel configuration file is not understood: &quot;%2&quot;.</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>通道配置文件中的采样率重复。</source>
        <translation>The channel configuration file gives the sampling rate more than once.</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>采样率“%1”无效。</source>
        <translation>Invalid sampling rate &quot;%1&quot;.</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>通道配置文件中缺少采样率。</source>
        <translation>The channel configuration file has no sampling rate.</translation>
    </message>
</context>
<context>
    <name>ProtocolFunctions</name>
    <message>
        <location filename="../qml/session/sidebar/top/ProtocolFunctions.qml" line="+147"/>
        <location line="+16"/>
        <source>触发快充</source>
        <translation>Fast Chg</translation>
    </message>
    <message>
        <location line="-4"/>
        <source>触发</source>
        <translation>Trig</translation>
    </message>
    <message>
        <location line="+35"/>
        <source>档位范围</source>
        <translation>Range</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>档位设置</source>
        <translation>Setting</translation>
    </message>
    <message>
        <location line="+15"/>
        <location line="+8"/>
        <source>自动检测状态</source>
        <translation>Auto Detect</translation>
    </message>
    <message>
        <location line="-4"/>
        <source>检测协议</source>
        <translation>Detect</translation>
    </message>
    <message>
        <location line="+31"/>
        <source>协议日志</source>
        <translation>Protocol Logs</translation>
    </message>
    <message>
        <location line="+17"/>
        <source>使用【快充触发/快充检测】功能可能会申请高压，请断开任何连接到输出端口的设备，如烧毁设备，请自行负责！</source>
        <translation>Fast Charging may apply high voltage. Disconnect devices from output ports. You assume all risk of damage.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>取消操作</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>继续执行</source>
        <translation>Continue</translation>
    </message>
</context>
<context>
    <name>QMessageBox</name>
    <message>
        <location filename="../qml/style/QMessageBox.qml" line="+13"/>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <location line="+1"/>
        <location line="+65"/>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <location filename="../firmware/updatefw.cpp" line="+83"/>
        <source>文件不存在，请检查路径。</source>
        <translation>File Does Not Exist; Please Check the Path.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>打开文件失败，请检查文件是否被占用。</source>
        <translation>Failed to Open the File; Please Check If the File Is in Use.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>文件异常，请选择Korvanex官方固件文件。</source>
        <translation>File Is Corrupted; Please Select the Official Firmware File from KORVANEX</translation>
    </message>
</context>
<context>
    <name>ReportOpener</name>
    <message>
        <location filename="../qml/popup/ReportOpener.qml" line="+37"/>
        <source>报告已生成</source>
        <translation>Report written</translation>
    </message>
    <message>
        <location line="+17"/>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>无法打开报告：</source>
        <translation>Cannot open the report: </translation>
    </message>
</context>
<context>
    <name>Session</name>
    <message>
        <location filename="../qml/session/Session.qml" line="+85"/>
        <source>协议调试</source>
        <translation>Protocol Debug</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>协议</source>
        <translation>Proto</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>告警</source>
        <translation>Alarm</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>离线数据</source>
        <translation>Off Data</translation>
    </message>
    <message>
        <location line="+29"/>
        <source>日志</source>
        <translation>Log</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>告警日志</source>
        <translation>Alm Log</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>统计数据</source>
        <translation>Stats</translation>
    </message>
</context>
<context>
    <name>SetPopup</name>
    <message>
        <location filename="../qml/popup/SetPopup.qml" line="+92"/>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <location line="+22"/>
        <source>自动保存</source>
        <translation>Auto-Save</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>文件类型：</source>
        <translation>File Type:</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>保存位置：</source>
        <translation>Save Location:</translation>
    </message>
    <message>
        <location line="+41"/>
        <source>参数测量</source>
        <translation>Measure</translation>
    </message>
    <message>
        <location line="-13"/>
        <source>CSV文件</source>
        <translation>CSV files</translation>
    </message>
    <message>
        <location line="+16"/>
        <source>统计类型：</source>
        <translation>Statistic Type:</translation>
    </message>
    <message>
        <location line="-13"/>
        <source>文本编码：</source>
        <translation>Encoding:</translation>
    </message>
    <message>
        <location line="+17"/>
        <source>相对位置</source>
        <translation>Relative</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>绝对位置</source>
        <translation>Absolute</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>设备连接后</source>
        <translation>On Device Connect</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>自动采集：</source>
        <translation>Auto Collect:</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <location line="+0"/>
        <location line="+13"/>
        <source>自动</source>
        <translation>Auto</translation>
    </message>
    <message>
        <location line="-7"/>
        <source>坐标轴范围</source>
        <translation>Axis Range</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>计算：</source>
        <translation>Calculation:</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>自动（Y轴始终包含0）</source>
        <translation>Auto (Y-axis Always Includes Zero)</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>数据颜色</source>
        <translation>Data Color</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>初始化所有颜色</source>
        <translation>Initialize All Colors</translation>
    </message>
    <message>
        <location line="+41"/>
        <source>显示阴影(显示多个阴影可能会造成绘制卡顿)</source>
        <translation>Show Shadow (Multiple shadows may cause rendering lag)</translation>
    </message>
    <message>
        <location line="-104"/>
        <source>请选择路径</source>
        <translation>Please Select a Path.</translation>
    </message>
</context>
<context>
    <name>SigrokExport</name>
    <message>
        <location filename="../files/sigrokexport.cpp" line="+131"/>
        <location line="+300"/>
        <source>导出已取消。</source>
        <translation>The export was cancelled.</translation>
    </message>
    <message>
        <location line="-189"/>
        <location line="+113"/>
        <source>不能用导出覆盖打开的文件 %1。</source>
        <translation>An export cannot replace the file it was opened from: %1.</translation>
    </message>
    <message>
        <location line="-108"/>
        <location line="+62"/>
        <source>采集数据正在清除，无法导出。</source>
        <translation>The capture is being cleared and cannot be exported.</translation>
    </message>
    <message>
        <location line="-57"/>
        <source>没有可导出的采集数据。</source>
        <translation>There is no capture to export.</translation>
    </message>
    <message>
        <location line="+111"/>
        <source>没有可导出的波形数据。</source>
        <translation>There is no waveform data to export.</translation>
    </message>
    <message>
        <location line="+15"/>
        <source>波形数据的时间跨度过长（%1 个采样），无法导出为 sigrok 会话。</source>
        <translation>The waveform data spans too long a time (%1 samples) to be exported as a sigrok session.</translation>
    </message>
</context>
<context>
    <name>SigrokFile</name>
    <message>
        <location filename="../files/sigrokfile.cpp" line="+99"/>
        <source>不是 sigrok 会话文件。</source>
        <translation>Not a sigrok session file.</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>sigrok 会话文件缺少 metadata。</source>
        <translation>The sigrok session file has no metadata.</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>sigrok 会话文件的采样率、探头或数据格式无法使用。</source>
        <translation>The sample rate, probes or data format of the sigrok session file cannot be used.</translation>
    </message>
    <message>
        <location line="+13"/>
        <location line="+56"/>
        <source>sigrok 会话文件没有采样数据。</source>
        <translation>The sigrok session file holds no samples.</translation>
    </message>
    <message>
        <location line="-48"/>
        <source>sigrok 会话文件缺少采样数据 %1，无法接续。</source>
        <translation>The sigrok session lacks the sample data %1; the samples around it cannot be joined.</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>sigrok 会话文件的 %1 超过 1 GiB，无法读取。</source>
        <translation>%1 of the sigrok session is larger than 1 GiB and cannot be read.</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>sigrok 会话文件中没有探头 %1。</source>
        <translation>The sigrok session file has no probe %1.</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>sigrok 会话文件有 %1 个采样，超出了采集存储的容量。</source>
        <translation>The sigrok session has %1 samples, more than the capture store holds.</translation>
    </message>
    <message>
        <location line="+48"/>
        <source>sigrok 会话文件已损坏。</source>
        <translation>The sigrok session file is damaged.</translation>
    </message>
    <message>
        <location line="+26"/>
        <source>申请内存失败，无法写入数据。</source>
        <translation>Failed to Allocate Memory; Cannot Write Data.</translation>
    </message>
</context>
<context>
    <name>Startup</name>
    <message>
        <location filename="../app/startup.cpp" line="+155"/>
        <source>上次更新被中断，安装的文件无法恢复一致，程序不能启动。请重新安装本程序。
%1</source>
        <translation>The last update was interrupted and the installed files could not be made consistent again, so the program cannot start. Please reinstall it.
%1</translation>
    </message>
</context>
<context>
    <name>StatisticData</name>
    <message>
        <location filename="../qml/session/sidebar/bottom/StatisticData.qml" line="+35"/>
        <source>电压</source>
        <translation>Voltage</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>电流</source>
        <translation>Current</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>功率</source>
        <translation>Power</translation>
    </message>
    <message>
        <location line="+35"/>
        <source>总体统计</source>
        <translation>Total Stats</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>窗口统计</source>
        <translation>Window Stats</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>游标统计</source>
        <translation>Cursor Stats</translation>
    </message>
    <message>
        <location line="+20"/>
        <source>平均：</source>
        <translation>Avg:</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>最小：</source>
        <translation>Min:</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>最大：</source>
        <translation>Max:</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>时长：</source>
        <translation>Time:</translation>
    </message>
</context>
<context>
    <name>StopCondition</name>
    <message>
        <location filename="../qml/session/StopCondition.qml" line="+30"/>
        <source>暂停条件</source>
        <translation>Pause If</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>禁用</source>
        <translation>Off</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>功率</source>
        <translation>Power</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>电流</source>
        <translation>Current</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>电压</source>
        <translation>Voltage</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>触发小于</source>
        <translation>Value &lt;</translation>
    </message>
    <message>
        <location line="+19"/>
        <source>持续时间</source>
        <translation>Duration</translation>
    </message>
</context>
<context>
    <name>ThreadDownload</name>
    <message>
        <location filename="../firmware/firmwareupgrader.cpp" line="-22"/>
        <source>固件校验失败，已删除下载的文件。</source>
        <translation>The firmware does not match its published checksum; the download was deleted.</translation>
    </message>
</context>
<context>
    <name>ThreadWork</name>
    <message>
        <location filename="../files/waveformfile.cpp" line="+40"/>
        <source>电压(V)</source>
        <translation>Voltage(V)</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>电流(A)</source>
        <translation>Current(A)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>功率(W)</source>
        <translation>Power(W)</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>D+(V)</source>
        <translation>D+(V)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>D-(V)</source>
        <translation>D-(V)</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>C1(V)</source>
        <translation>C1(V)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>C2(V)</source>
        <translation>C2(V)</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>电阻(R)</source>
        <translation>Resistance(R)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>能量(Wh)</source>
        <translation>Energy(Wh)</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>容量(Ah)</source>
        <translation>Capacity(Ah)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>时间(ms)</source>
        <translation>Time(ms)</translation>
    </message>
</context>
<context>
    <name>UpdateDownloadClient</name>
    <message>
        <location filename="../update/downloadclient.cpp" line="+164"/>
        <source>Refusing an update server that is not reached over HTTPS.</source>
        <translation>Refusing an update server that is not reached over HTTPS.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Invalid update service URL.</source>
        <translation>Invalid update service URL.</translation>
    </message>
    <message>
        <location line="+6"/>
        <location line="+87"/>
        <source>Failed to open update session</source>
        <translation>Failed to open update session</translation>
    </message>
    <message>
        <location line="-72"/>
        <source>The update response is too large.</source>
        <translation>The update response is too large.</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Failed to send update request</source>
        <translation>Failed to send update request</translation>
    </message>
    <message>
        <location line="+30"/>
        <source>Failed to get download token.</source>
        <translation>Failed to get download token.</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>Failed to parse download token response.</source>
        <translation>Failed to parse download token response.</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>Download token is empty.</source>
        <translation>Download token is empty.</translation>
    </message>
    <message>
        <location line="+50"/>
        <location line="+57"/>
        <location line="+5"/>
        <location line="+55"/>
        <location line="+154"/>
        <source>Failed to save update file.</source>
        <translation>Failed to save update file.</translation>
    </message>
    <message>
        <location line="-250"/>
        <source>The download ended after %1 of %2 bytes.</source>
        <translation>The download ended after %1 of %2 bytes.</translation>
    </message>
    <message>
        <location line="+63"/>
        <source>The server resumed the file at the wrong place.</source>
        <translation>The server resumed the file at the wrong place.</translation>
    </message>
    <message>
        <location line="+46"/>
        <source>Download canceled.</source>
        <translation>Download canceled.</translation>
    </message>
    <message>
        <location line="+112"/>
        <source>Failed to create download directory.</source>
        <translation>Failed to create download directory.</translation>
    </message>
    <message>
        <location line="+51"/>
        <location line="+31"/>
        <source>Update path is empty.</source>
        <translation>Update path is empty.</translation>
    </message>
    <message>
        <location line="-15"/>
        <location line="+5"/>
        <source>Failed to download update text.</source>
        <translation>Failed to download update text.</translation>
    </message>
    <message>
        <location line="-305"/>
        <location line="+5"/>
        <location line="+268"/>
        <location line="+51"/>
        <source>Failed to download update file.</source>
        <translation>Failed to download update file.</translation>
    </message>
</context>
<context>
    <name>UpdatePopup</name>
    <message>
        <location filename="../qml/popup/UpdatePopup.qml" line="+95"/>
        <source>在线升级</source>
        <translation>Online Update</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>内测版本</source>
        <translation>Beta Version</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>已是最新版本</source>
        <translation>Up to date</translation>
    </message>
    <message>
        <location line="+60"/>
        <source>不再提醒此版本</source>
        <translation>Don’t remind for this version</translation>
    </message>
    <message>
        <location line="+14"/>
        <source>更新</source>
        <translation>Update</translation>
    </message>
    <message>
        <location line="-44"/>
        <source>正在检查更新…</source>
        <translation>Checking for updates…</translation>
    </message>
</context>
<context>
    <name>WaveformData</name>
    <message>
        <location filename="../files/autosave.cpp" line="+71"/>
        <source>自动保存写入文件失败，自动保存已停止。</source>
        <translation>Failed to write the auto-save file; auto-save stopped.</translation>
    </message>
    <message>
        <location line="+64"/>
        <location line="+82"/>
        <source>自动保存文件完成。</source>
        <translation>Auto-saving file completed.</translation>
    </message>
    <message>
        <location line="+80"/>
        <source>自动保存文件：</source>
        <translation>Auto-save file:</translation>
    </message>
    <message>
        <location filename="../files/waveformfile.cpp" line="+3"/>
        <source>电压(V)</source>
        <translation>Voltage(V)</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>电流(A)</source>
        <translation>Current(A)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>功率(W)</source>
        <translation>Power(W)</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>D+(V)</source>
        <translation>D+(V)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>D-(V)</source>
        <translation>D-(V)</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>C1(V)</source>
        <translation>C1(V)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>C2(V)</source>
        <translation>C2(V)</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>电阻(R)</source>
        <translation>Resistance(R)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>能量(Wh)</source>
        <translation>Energy(Wh)</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>容量(Ah)</source>
        <translation>Capacity(Ah)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>时间(ms)</source>
        <translation>Time(ms)</translation>
    </message>
</context>
<context>
    <name>WaveformView</name>
    <message>
        <location filename="../view/overlay.cpp" line="+164"/>
        <source>电压(V): </source>
        <translation>Volt(V): </translation>
    </message>
    <message>
        <location line="+1"/>
        <source>电流(A): </source>
        <translation>Curr(A): </translation>
    </message>
    <message>
        <location line="+1"/>
        <source>功率(W): </source>
        <translation>Pwr(W): </translation>
    </message>
    <message>
        <location line="+5"/>
        <source>电阻(R): </source>
        <translation>Res(R): </translation>
    </message>
    <message>
        <location line="+1"/>
        <source>能量(Wh): </source>
        <translation>Enrg(Wh): </translation>
    </message>
    <message>
        <location line="+1"/>
        <source>容量(Ah): </source>
        <translation>Cap(Ah): </translation>
    </message>
    <message>
        <location line="+76"/>
        <source>时间:</source>
        <translation>Time:</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>容量(Ah):</source>
        <translation>Cap(Ah):</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>能量(Wh):</source>
        <translation>Enrg(Wh):</translation>
    </message>
    <message>
        <location line="+88"/>
        <location line="+23"/>
        <source>窗口MAX</source>
        <translation>Window MAX</translation>
    </message>
    <message>
        <location line="-21"/>
        <location line="+27"/>
        <source>窗口MIN</source>
        <translation>Window MIN</translation>
    </message>
    <message>
        <location line="-8"/>
        <source>全局MAX</source>
        <translation>Global MAX</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>全局MIN</source>
        <translation>Global MIN</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>窗口MAX  %1</source>
        <translation>Window MAX  %1</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>窗口MIN  %1</source>
        <translation>Window MIN  %1</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>全局MAX  %1  @ %2</source>
        <translation>Global MAX  %1  @ %2</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>全局MIN  %1  @ %2</source>
        <translation>Global MIN  %1  @ %2</translation>
    </message>
    <message>
        <location filename="../view/screenshot.cpp" line="+30"/>
        <source>全部</source>
        <translation>All</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>窗口</source>
        <translation>Window</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>统计</source>
        <translation>Stats</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>累计时间</source>
        <translation>Duration</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>容量(Ah)</source>
        <translation>Cap(Ah)</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>能量(Wh)</source>
        <translation>Enrg(Wh)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>点数</source>
        <translation>Points</translation>
    </message>
</context>
<context>
    <name>ZipHelper</name>
    <message>
        <location filename="../files/ziphelper.cpp" line="+40"/>
        <source>压缩文件的成员 %1 已损坏。</source>
        <translation>Member %1 of the archive is damaged.</translation>
    </message>
    <message>
        <location line="+24"/>
        <source>压缩文件的成员过多。</source>
        <translation>The archive has too many members.</translation>
    </message>
    <message>
        <location line="+3"/>
        <location line="+26"/>
        <source>压缩文件已损坏。</source>
        <translation>The archive is damaged.</translation>
    </message>
    <message>
        <location line="-5"/>
        <source>压缩文件的成员 %1 出现了不止一次。</source>
        <translation>Member %1 appears more than once in the archive.</translation>
    </message>
    <message>
        <location line="+18"/>
        <source>压缩文件的成员 %1 与 %2 共用数据，文件不可信。</source>
        <translation>Member %1 of the archive shares its data with %2; the file is not trusted.</translation>
    </message>
    <message>
        <location line="+18"/>
        <location line="+380"/>
        <source>压缩文件的成员 %1 过大：%2 字节，最多 %3 字节。</source>
        <translation>Member %1 of the archive is too large: %2 bytes, at most %3 bytes.</translation>
    </message>
    <message>
        <location line="-351"/>
        <location line="+12"/>
        <source>压缩文件的成员 %1 已损坏（长度与声明不符）。</source>
        <translation>Member %1 of the archive is damaged (its length differs from the declared one).</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>压缩文件的成员 %1 已损坏（校验和不符）。</source>
        <translation>Member %1 of the archive is damaged (checksum mismatch).</translation>
    </message>
    <message>
        <location line="+137"/>
        <source>文件展开后需要 %1 MiB，超出了可用的内存（%2 MiB）。</source>
        <translation>The file would expand to %1 MiB, more than the memory available (%2 MiB).</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>文件展开后需要 %1 MiB，超出了可用的磁盘空间（%2 MiB）。</source>
        <translation>The file would expand to %1 MiB, more than the disk space available (%2 MiB).</translation>
    </message>
    <message>
        <location line="+190"/>
        <source>压缩文件的成员 %1 指向目标文件夹以外或是链接，已拒绝。</source>
        <translation>Member %1 of the archive points outside the target folder or is a link; refused.</translation>
    </message>
    <message>
        <location line="-295"/>
        <location line="+323"/>
        <location line="+20"/>
        <location line="+4"/>
        <source>无法写入 %1。</source>
        <translation>Cannot write %1.</translation>
    </message>
    <message>
        <location line="-6"/>
        <source>磁盘空间不足，解压缩已中止。</source>
        <translation>Not enough disk space; decompression stopped.</translation>
    </message>
</context>
<context>
    <name>kvq::FramelessWindow</name>
    <message>
        <location filename="../app/framelesswindow.cpp" line="+182"/>
        <source>注册USB事件失败</source>
        <translation>Failed to Register USB Events.</translation>
    </message>
    <message>
        <location line="+287"/>
        <source>初始化协议解码库失败，无法使用协议解码库。</source>
        <translation>Failed to Initialize Protocol Decoding Library; Cannot Use the Protocol Decoding Library.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>获取解码库列表失败。</source>
        <translation>Failed to Retrieve Protocol Decoding Library List.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>解码库列表为空。</source>
        <translation>Protocol Decoding Library List Is Empty.</translation>
    </message>
</context>
<context>
    <name>kvq::SessionController</name>
    <message>
        <location filename="../session/sessioncontroller.cpp" line="+116"/>
        <source>功率</source>
        <translation>Power</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>电流</source>
        <translation>Current</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>电压</source>
        <translation>Voltage</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>满足暂停条件，停止记录：%1小于%2 %3，持续%4秒</source>
        <translation>Pause condition met, recording stopped: %1 below %2 %3 for %4 s</translation>
    </message>
    <message>
        <location line="+137"/>
        <source>设备以升级模式接入，断线前的记录已结束。</source>
        <translation>The meter came back in its bootloader; the interrupted recording has ended.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>接入的设备（序列号 %1）不是记录中的设备（序列号 %2），记录已结束。</source>
        <translation>The meter connected (serial number %1) is not the one recording (serial number %2); the recording has ended.</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>自动保存路径：</source>
        <translation>Auto-Save Path:</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>已断开设备连接，记录已结束。</source>
        <translation>Meter disconnected; the recording has ended.</translation>
    </message>
    <message>
        <location line="+26"/>
        <source>断线续录已关闭，记录已结束。</source>
        <translation>Reconnect and continue is off; the recording has ended.</translation>
    </message>
    <message>
        <location line="+39"/>
        <source>设备未提供序列号，无法断线续录，记录已结束。</source>
        <translation>The meter reports no serial number, so it cannot be recognised when it returns; the recording has ended.</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>与设备的连接中断，等待同一设备（序列号 %1）重新连接后继续记录。</source>
        <translation>Connection to the meter lost; the recording continues when the same meter (serial number %1) returns.</translation>
    </message>
    <message>
        <location line="+45"/>
        <source>设备重新连接后未能继续记录。</source>
        <translation>The meter returned but the recording could not continue.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>设备已重新连接，记录继续；中断 %1 秒。</source>
        <translation>Meter back; the recording continues after a gap of %1 s.</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>能量和容量已清零，记录继续。</source>
        <translation>Energy and capacity reset to zero; the recording continues.</translation>
    </message>
    <message>
        <location line="+195"/>
        <source>加载协议文件：</source>
        <translation>Load Protocol File:</translation>
    </message>
    <message>
        <location line="+138"/>
        <source>自动保存创建文件失败。</source>
        <translation>Failed to Create File for Auto-Save.</translation>
    </message>
    <message>
        <location line="+14"/>
        <location line="+20"/>
        <source>保存波形文件：</source>
        <translation>Save Waveform File:</translation>
    </message>
    <message>
        <location line="+47"/>
        <source>文件无法打开，当前数据保持不变：%1</source>
        <translation>The file cannot be opened; the current data stay as they were: %1</translation>
    </message>
</context>
<context>
    <name>kvq::ThreadRead</name>
    <message>
        <location filename="../session/threadread.cpp" line="+212"/>
        <source>内存溢出，请使用64位软件或更高配置电脑！</source>
        <translation>Memory overflow. Please use a 64-bit version of the software or a computer with higher specifications!</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>数据异常，采集中止！</source>
        <translation>Data abnormal, data acquisition aborted!</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>数据超出限定值，无法继续采集！</source>
        <translation>Data exceeds the limit value, unable to continue acquisition!</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>内存映射文件创建失败，请检查缓存目录访问权限！</source>
        <translation>Failed to create memory-mapped file, please check the access permission of the cache directory!</translation>
    </message>
</context>
<context>
    <name>kvq::UpdateHost</name>
    <message>
        <location filename="../app/updatehost.cpp" line="+137"/>
        <source>此安装由系统软件包管理，请用软件包管理器（apt）升级。</source>
        <translation>This installation is managed by the system&apos;s package manager; please update it with apt.</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>删除文件失败，请检查更新程序是否启动中。</source>
        <translation>Failed to Delete the File; Please Check If the Updater Is Running.</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>权限不足，请以管理员权限启动后再试。</source>
        <translation>Insufficient Permissions; Please Restart with Administrator Privileges and Retry.</translation>
    </message>
</context>
<context>
    <name>kvq::decode::DecodeController</name>
    <message>
        <location filename="../decode/decodecontroller.cpp" line="+182"/>
        <source>内存不足，请检查内存。</source>
        <translation>Insufficient memory. Please check memory status.</translation>
    </message>
</context>
<context>
    <name>kvq::files::ThreadWork</name>
    <message>
        <location filename="../files/threadwork.cpp" line="+92"/>
        <source>保存波形文件：无法打开文件</source>
        <translation>Saving waveform file: Failed to open file</translation>
    </message>
    <message>
        <location line="-11"/>
        <source>保存波形文件：保存完成。</source>
        <translation>Saving waveform file: Completed</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>保存波形文件：停止保存。</source>
        <translation>Saving waveform file: Stop</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>保存波形文件：光标之间没有数据。</source>
        <translation>Saving waveform file: No data between the cursors.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>保存波形文件：写入文件失败</source>
        <translation>Save waveform file: writing the file failed</translation>
    </message>
    <message>
        <location line="-1"/>
        <source>保存波形文件：创建表失败</source>
        <translation>Saving waveform file: Failed to create table</translation>
    </message>
    <message>
        <location line="+26"/>
        <source>读取文件：%1 行无法识别、超出范围或时间早于前一行，已跳过（第一处：第 %2 行）。</source>
        <translation>Reading file: %1 rows were unreadable, out of range or earlier than the row before, and were skipped (first at line %2).</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>读取文件：%1 行含有非数值，已按 0 读入（第一处：第 %2 行）。</source>
        <translation>Reading file: %1 rows held values that are not numbers, read as 0 (first at line %2).</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>打开文件成功。</source>
        <translation>File opened successfully.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>停止打开文件。</source>
        <translation>Stop opening files.</translation>
    </message>
    <message>
        <location line="-24"/>
        <location line="+1"/>
        <source>打开文件失败：</source>
        <translation>Failed to open file:</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>文件数据异常，无法识别。</source>
        <translation>File data is corrupted or unrecognized.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>读取文件出错：%1（%2）</source>
        <translation>Error reading file: %1 (%2)</translation>
    </message>
</context>
<context>
    <name>kvq::firmware::ThreadDownload</name>
    <message>
        <location filename="../firmware/threaddownload.cpp" line="+43"/>
        <location line="+27"/>
        <source>访问云端服务器出错。</source>
        <translation>Failed to access the cloud server.</translation>
    </message>
    <message>
        <location line="-20"/>
        <source>云端固件缺少校验值，已拒绝使用。</source>
        <translation>The cloud firmware has no published checksum and was refused.</translation>
    </message>
    <message>
        <location line="+15"/>
        <source>正在下载固件。</source>
        <translation>Downloading firmware.</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>固件校验失败，已删除下载的文件。</source>
        <translation>The firmware does not match its published checksum; the download was deleted.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>固件下载到本地完成。</source>
        <translation>Firmware download to local completed.</translation>
    </message>
</context>
<context>
    <name>kvq::usb::ConnectDevice</name>
    <message>
        <location filename="../device/connectdevice.cpp" line="+128"/>
        <source>读取设备权限不足，请提升程序权限再尝试。</source>
        <translation>Insufficient Permissions to Access the Device; Please Elevate Program Privileges and Retry.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>无设备可连接。</source>
        <translation>No Available Devices to Connect.</translation>
    </message>
    <message>
        <location line="+88"/>
        <source>固件版本过低，请升级固件后再使用。</source>
        <translation>The firmware version is too low. Please upgrade the firmware before using.</translation>
    </message>
    <message>
        <location line="+19"/>
        <source>设备连接异常，请重新插拔设备后再连接。</source>
        <translation>Device Connection Abnormal. Please unplug and replug the meter, then connect again.</translation>
    </message>
</context>
<context>
    <name>kvq::view::MessageLane</name>
    <message>
        <location filename="../view/messagelane.cpp" line="+214"/>
        <source>未对齐</source>
        <translation>unaligned</translation>
    </message>
    <message>
        <location line="+44"/>
        <source>%1 等 %2 条消息</source>
        <translation>%1 (first of %2 messages)</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>(从捕获开始计时，未与测量对齐)</source>
        <translation>(capture time, not aligned with the measurements)</translation>
    </message>
</context>
<context>
    <name>kvq::view::WaveformView</name>
    <message>
        <location filename="../view/waveformview.cpp" line="+248"/>
        <source>电压</source>
        <translation>Voltage</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>电流</source>
        <translation>Current</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>功率</source>
        <translation>Power</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>电阻</source>
        <translation>Res</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>能量</source>
        <translation>Enrg</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>容量</source>
        <translation>Cap</translation>
    </message>
    <message>
        <location line="+1087"/>
        <source>保存截图：</source>
        <translation>Screenshot saved: </translation>
    </message>
</context>
<context>
    <name>kvq::waveform::WaveformData</name>
    <message>
        <location filename="../waveform/waveformdata.cpp" line="+191"/>
        <source>内存不足，记录已停止，已记录的数据仍保留。</source>
        <translation>Out of memory: recording stopped; the data recorded so far is kept.</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <location filename="../qml/main.qml" line="+155"/>
        <source>已保存 sigrok 会话：%1</source>
        <translation>Saved the sigrok session: %1</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>已导出 %1 条消息：%2</source>
        <translation>Exported %1 messages: %2</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>导出已取消。</source>
        <translation>Export cancelled.</translation>
    </message>
    <message>
        <location line="+85"/>
        <source>请选择保存文件路径</source>
        <translation>Please Select a Save File Path</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>请选择打开文件</source>
        <translation>Please select a file to open.</translation>
    </message>
    <message>
        <location line="+252"/>
        <source>检查更新失败，请检查网络连接。</source>
        <translation>Failed to Check for Updates. Please Check Your Network Connection.</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>获取固件更新失败，请检查网络连接。</source>
        <translation>Failed to retrieve firmware update. Please check network connection.</translation>
    </message>
    <message>
        <location line="+36"/>
        <source>报告已保存：</source>
        <translation>Report saved: </translation>
    </message>
    <message>
        <location line="+3"/>
        <source>报告未能保存：</source>
        <translation>The report could not be saved: </translation>
    </message>
    <message>
        <location line="+18"/>
        <source>导出中</source>
        <translation>Exporting</translation>
    </message>
    <message>
        <location line="+63"/>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <location line="+23"/>
        <source>已连接设备</source>
        <translation>Device Connected</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>设备断开连接</source>
        <translation>Device Disconnected</translation>
    </message>
    <message>
        <location line="+28"/>
        <source>加载协议库</source>
        <translation>Loading Protocol Library</translation>
    </message>
</context>
</TS>
