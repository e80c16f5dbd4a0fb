# The composition "Top": the one description of its graph.
#
# Everything the program knows about the graph comes from here: nodes and
# their classes, ports with types and initial values, cables, and the tables
# of each trigger's event (lock sets, chains, fan-out sets, copy orders).
# generate.py turns it into C++ at build time and cross-checks what can be
# derived (lock sets from the cables, fan-out sets, copy orders, counts)
# against what is written here; a mismatch fails the build.
#
# Names are exact texts of the system: node identifiers, port names, node
# class identifiers, initial values as registered (JSON text, "" for none).
#
# Adding a node: add its class to NODE_CLASSES if it is new (ports, and the
# argument lists of its class functions), its row to NODES, its cables to
# CABLES or to a channel, and, when an event reaches it, put it on a chain of
# every trigger whose flow reaches it (and in that trigger's lock set or a
# fan-out set). Run the build: the cross-checks name what is still missing.

COMPOSITION_IDENTIFIER = "Top"
COMPOSITION_NAME = "ZelCompositionKR52pT"
MODULE_TITLE = "Zel Composition- K R 52p T"

# --- port types, by type index: C type, counted (holds heap references),
# interprocess text form. Index 26 is event only.
PORT_TYPES = [
    (0, "ZelList_ZelNdiSource", True, False),
    (1, "ZelInteger", False, False),
    (2, "ZelText", True, False),
    (3, "ZelList_ZelText", True, False),
    (4, "ZelImage", True, True),
    (5, "ZelSizingMode", False, False),
    (6, "ZelList_ZelPoint2d", True, False),
    (7, "ZelPoint2d", False, False),
    (8, "ZelNdiSource", True, False),
    (9, "ZelVideoFrame", True, True),
    (10, "ZelBoolean", False, False),
    (11, "ZelTree", True, True),
    (12, "ZelWrapMode", False, False),
    (13, "ZelAudioSamples", True, False),
    (14, "ZelList_ZelAudioSamples", True, False),
    (15, "ZelRenderedLayers", True, False),
    (16, "ZelAnchor", False, False),
    (17, "ZelUiTheme", True, False),
    (18, "ZelLayer", True, False),
    (19, "ZelReal", False, False),
    (20, "ZelCurve", False, False),
    (21, "ZelCurveEasing", False, False),
    (22, "ZelCoordinateUnit", False, False),
    (23, "ZelList_ZelLayer", True, False),
    (24, "ZelMultisample", False, False),
    (25, "ZelWindowDescription", True, False),
    (26, None, False, False),
]
EVENT = 26

# How many ports of each type index the graph has.
EXPECTED_PORTS_BY_TYPE = [18, 105, 91, 36, 32, 8, 9, 24, 34, 16, 41, 32, 8, 16, 16, 10, 8, 8, 16, 9,
                          1, 1, 1, 2, 1, 1, 145]

# --- node classes
#
# ports: (name, type index, direction, initial value text) after the
# event-only "refresh" (port 0, added by the generator). Direction "in",
# "out" (a data output the node writes) or "trigger" (fired by the class).
#
# Class functions, as argument lists (the generator writes the calls and
# their prototypes from them):
#   "slot"      the instance slot (pointer to the instance cell)
#   "p"         the value of input port p, by value
#   "p?"        the event flag of input port p (bool)
#   "&p"        the address of output port p's buffer
#   "&p?"       the address of p's output event cell (bool, starts false)
#   "!p"        the trigger entry function stored for trigger port p
# "init" lists what __nodeInstanceInit receives (it returns the instance).
# A class without "event" never runs in the event flow here. "header" names
# the class module's header when it is not the class identifier and ".h"; the
# build checks the declarations there against these argument lists.
NODE_CLASSES = {
    "zel.ndi.listSources": dict(
        stateful=True,
        ports=[("includeLocalSources", 10, "in", "false"),
               ("includeSourceGroups", 3, "in", '["Public"]'),
               ("includeSourceIPs", 3, "in", "[]"),
               ("sourcesChanged", 0, "trigger", "")],
        init=["includeLocalSources", "includeSourceGroups", "includeSourceIPs"],
        event=["slot", "includeLocalSources", "includeSourceGroups", "includeSourceIPs"],
        triggerStart=["slot", "!sourcesChanged"],
        triggerUpdate=["slot", "includeLocalSources", "includeSourceGroups", "includeSourceIPs"],
        triggerStop=True, fini=True),
    "zel.layer.render.window2": dict(
        stateful=True,
        ports=[("layers", 23, "in", ""),
               ("multisampling", 24, "in", '"4"'),
               ("setWindowDescription", 25, "in", ""),
               ("updatedWindow", 15, "trigger", "")],
        init=[],
        event=["slot", "layers", "multisampling", "setWindowDescription", "setWindowDescription?",
               "!updatedWindow"],
        triggerStart=["slot", "!updatedWindow"],
        triggerStop=True, fini=True),
    "zel.window.get.dimensions3": dict(
        stateful=True,
        ports=[("window", 15, "in", ""),
               ("unit", 22, "in", '"zel"'),
               ("topLeft", 7, "out", ""),
               ("bottomRight", 7, "out", ""),
               ("width", 19, "out", ""),
               ("height", 19, "out", ""),
               ("aspectRatio", 19, "out", "")],
        init=[],
        event=["slot", "window", "window?", "unit", "unit?", "&topLeft", "&topLeft?", "&bottomRight",
               "&bottomRight?", "&width", "&width?", "&height", "&height?", "&aspectRatio", "&aspectRatio?"],
        # The outputs keep the events the class gave them when only the
        # window had an event (refresh: all set; neither: all cleared).
        outputEvents="windowDimensions",
        fini=True),
    "zel.point.get.ZelPoint2d": dict(
        ports=[("point", 7, "in", '{"x":0,"y":0}'),
               ("x", 19, "out", ""),
               ("y", 19, "out", "")],
        event=["point", "&x", "&y"]),
    "zel.type.real.point2d.y": dict(
        ports=[("y", 19, "in", "0.0"),
               ("point2d", 7, "out", "")],
        event=["y", "&point2d"]),
    "zel.point.make.curve.ZelPoint2d": dict(
        ports=[("startPosition", 7, "in", ""),
               ("endPosition", 7, "in", '{"x":1.,"y":1.}'),
               ("curve", 20, "in", '"linear"'),
               ("easing", 21, "in", '"in"'),
               ("numberOfPoints", 1, "in", "10"),
               ("points", 6, "out", "")],
        event=["startPosition", "endPosition", "curve", "easing", "numberOfPoints", "&points"]),
    "zel.list.get.ZelPoint2d": dict(
        header="zel.list.get.h",
        ports=[("list", 6, "in", ""),
               ("which", 1, "in", ""),  # per node, see NODE_INITIAL_VALUES
               ("item", 7, "out", "")],
        event=["list", "which", "&item"]),
    "zel.data.summarize.ZelNdiSource": dict(
        ports=[("value", 8, "in", ""),
               ("summary", 2, "out", "")],
        event=["value", "&summary"]),
    "zel.ui.make.button": dict(
        stateful=True,
        ports=[("window", 15, "in", ""),
               ("label", 2, "in", '"Action Button"'),
               ("anchor", 16, "in", '{"horizontalAlignment":"center","verticalAlignment":"center"}'),
               ("position", 7, "in", '{"x":0.0,"y":0.0}'),
               ("theme", 17, "in", ""),
               ("updatedLayer", 18, "trigger", ""),
               ("pressed", EVENT, "trigger", "")],
        init=[],
        event=["slot", "window", "label", "anchor", "position", "theme", "!updatedLayer", "!pressed"],
        fini=True),
    "zel.ndi.receive": dict(
        stateful=True,
        ports=[("source", 8, "in", ""),
               ("bandwidth", 1, "in", "3"),
               ("receiverName", 2, "in", ""),
               ("sendMetadata", 11, "in", ""),
               ("setTallyProgram", 10, "in", "false"),
               ("setTallyPreview", 10, "in", "false"),
               ("receivedVideoFrame", 9, "trigger", ""),
               ("receivedMetadata", 11, "trigger", ""),
               ("urlChanged", 2, "trigger", "")],
        init=["source", "bandwidth", "receiverName"],
        event=["slot", "source", "bandwidth", "receiverName", "sendMetadata", "sendMetadata?", "setTallyProgram",
               "setTallyProgram?", "setTallyPreview", "setTallyPreview?"],
        triggerStart=["slot", "!receivedVideoFrame", "!receivedMetadata", "!urlChanged"],
        triggerUpdate=["slot", "source", "bandwidth", "receiverName"],
        triggerStop=True, fini=True),
    "zel.list.count.ZelNdiSource": dict(
        ports=[("list", 0, "in", ""),
               ("itemCount", 1, "out", "")],
        event=["list", "&itemCount"]),
    "zel.math.countWithinRange.ZelInteger": dict(
        stateful=True,
        ports=[("increment", 1, "in", "1"),
               ("decrement", 1, "in", "1"),
               ("setCount", 1, "in", "0"),
               ("minimum", 1, "in", "1"),
               ("maximum", 1, "in", "10"),
               ("wrapMode", 12, "in", '"wrap"'),
               ("count", 1, "out", "")],
        init=["setCount"],
        event=["slot", "increment", "increment?", "decrement", "decrement?", "setCount", "setCount?", "minimum",
               "maximum", "wrapMode", "&count"]),
    "zel.type.videoframe.image": dict(
        ports=[("frame", 9, "in", ""),
               ("image", 4, "out", "")],
        event=["frame", "&image"]),
    "zel.image.resize": dict(
        stateful=True,
        ports=[("image", 4, "in", ""),
               ("sizingMode", 5, "in", '"fit"'),
               ("width", 1, "in", "1920"),
               ("height", 1, "in", "1080"),
               ("resizedImage", 4, "out", "")],
        init=[],
        event=["slot", "image", "sizingMode", "width", "height", "&resizedImage"],
        fini=True),
    "zel.list.make.8.ZelLayer": dict(
        header="zel.list.make.h",
        ports=[(str(i), 18, "in", "") for i in range(1, 9)] + [("list", 23, "out", "")],
        event=[a for i in range(1, 9) for a in (str(i), str(i) + "?")] + ["&list", "&list?"]),
    "zel.list.get.ZelNdiSource": dict(
        header="zel.list.get.h",
        ports=[("list", 0, "in", ""),
               ("which", 1, "in", "1"),
               ("item", 8, "out", "")],
        event=["list", "which", "&item"]),
    "zel.list.make.2.ZelText": dict(
        header="zel.list.make.h",
        ports=[("1", 2, "in", ""),
               ("2", 2, "in", '"_1080"'),
               ("list", 3, "out", "")],
        event=["1", "1?", "2", "2?", "&list", "&list?"]),
    "zel.text.append": dict(
        ports=[("texts", 3, "in", ""),
               ("separator", 2, "in", ""),
               ("includeEmptyParts", 10, "in", "true"),
               ("compositeText", 2, "out", "")],
        event=["texts", "separator", "includeEmptyParts", "&compositeText"]),
    "zel.ndi.send": dict(
        stateful=True,
        ports=[("sendImage", 4, "in", ""),
               ("sendAudio", 14, "in", ""),
               ("sendMetadata", 11, "in", ""),
               ("sourceName", 2, "in", ""),
               ("sourceGroups", 3, "in", '["Public"]'),
               ("receivedMetadata", 11, "trigger", ""),
               ("tallyProgramChanged", 10, "trigger", ""),
               ("tallyPreviewChanged", 10, "trigger", ""),
               ("connectionsChanged", 1, "trigger", "")],
        init=["sourceName", "sourceGroups"],
        event=["slot", "sendImage", "sendImage?", "sendAudio", "sendAudio?", "sendMetadata", "sendMetadata?",
               "sourceName", "sourceGroups"],
        triggerStart=["slot", "!receivedMetadata", "!tallyProgramChanged", "!tallyPreviewChanged",
                      "!connectionsChanged"],
        triggerUpdate=["slot", "sourceName", "sourceGroups"],
        triggerStop=True, fini=True),
    "zel.list.make.1.ZelText": dict(
        header="zel.list.make.h",
        ports=[("1", 2, "in", '"Public"'),
               ("list", 3, "out", "")],
        event=["1", "1?", "&list", "&list?"]),
    "zel.list.make.2.ZelAudioSamples": dict(
        header="zel.list.make.h",
        ports=[("1", 13, "in", ""),
               ("2", 13, "in", ""),
               ("list", 14, "out", "")],
        event=["1", "1?", "2", "2?", "&list", "&list?"]),
    "zel.event.fireOnStart": dict(
        stateful=True,
        ports=[("started", EVENT, "trigger", "")],
        init=[],
        triggerStart=["slot", "!started"],
        fini=True),
    "zel.event.spinOffEvent2": dict(
        ports=[("fire", EVENT, "in", ""),
               ("spunOff", EVENT, "trigger", "")]),
    "zel.list.make.2.ZelNdiSource": dict(
        header="zel.list.make.h",
        ports=[("1", 8, "in", ""),
               ("2", 8, "in", ""),
               ("list", 0, "out", "")]),
}

# --- nodes, in index order: (identifier, node class)
NODES = [
    ("ListNDISources", "zel.ndi.listSources"),
    ("RenderLayersToWindow", "zel.layer.render.window2"),
    ("GetWindowDimensions", "zel.window.get.dimensions3"),
    ("Get2DPointValues", "zel.point.get.ZelPoint2d"),
    ("ConvertRealTo2DPoint", "zel.type.real.point2d.y"),
    ("Get2DPointValues2", "zel.point.get.ZelPoint2d"),
    ("ConvertRealTo2DPoint2", "zel.type.real.point2d.y"),
    ("MakePointsAlongLine", "zel.point.make.curve.ZelPoint2d"),
    ("GetItemFromList11", "zel.list.get.ZelPoint2d"),
    ("SummarizeValue", "zel.data.summarize.ZelNdiSource"),
    ("MakeActionButton", "zel.ui.make.button"),  # 10
    ("SummarizeValue12", "zel.data.summarize.ZelNdiSource"),
    ("MakeActionButton3", "zel.ui.make.button"),
    ("SummarizeValue13", "zel.data.summarize.ZelNdiSource"),
    ("MakeActionButton4", "zel.ui.make.button"),
    ("SummarizeValue14", "zel.data.summarize.ZelNdiSource"),
    ("MakeActionButton6", "zel.ui.make.button"),
    ("SummarizeValue15", "zel.data.summarize.ZelNdiSource"),
    ("MakeActionButton7", "zel.ui.make.button"),
    ("SummarizeValue16", "zel.data.summarize.ZelNdiSource"),
    ("MakeActionButton5", "zel.ui.make.button"),  # 20
    ("SummarizeValue17", "zel.data.summarize.ZelNdiSource"),
    ("MakeActionButton8", "zel.ui.make.button"),
    ("ReceiveNDIVideo", "zel.ndi.receive"),
    ("ReceiveNDIVideo3", "zel.ndi.receive"),
    ("ReceiveNDIVideo5", "zel.ndi.receive"),
    ("ReceiveNDIVideo6", "zel.ndi.receive"),
    ("ReceiveNDIVideo7", "zel.ndi.receive"),
    ("ReceiveNDIVideo8", "zel.ndi.receive"),
    ("ReceiveNDIVideo9", "zel.ndi.receive"),
    ("CountItemsInList", "zel.list.count.ZelNdiSource"),  # 30
    ("CountWithinRange2", "zel.math.countWithinRange.ZelInteger"),
    ("SummarizeValue11", "zel.data.summarize.ZelNdiSource"),
    ("MakeActionButton2", "zel.ui.make.button"),
    ("ConvertFrameToImage3", "zel.type.videoframe.image"),
    ("ResizeImage3", "zel.image.resize"),
    ("ConvertFrameToImage5", "zel.type.videoframe.image"),
    ("ResizeImage5", "zel.image.resize"),
    ("ConvertFrameToImage6", "zel.type.videoframe.image"),
    ("ResizeImage6", "zel.image.resize"),
    ("ConvertFrameToImage7", "zel.type.videoframe.image"),  # 40
    ("ResizeImage7", "zel.image.resize"),
    ("ConvertFrameToImage8", "zel.type.videoframe.image"),
    ("ResizeImage8", "zel.image.resize"),
    ("ConvertFrameToImage9", "zel.type.videoframe.image"),
    ("ResizeImage9", "zel.image.resize"),
    ("GetItemFromList12", "zel.list.get.ZelPoint2d"),
    ("GetItemFromList10", "zel.list.get.ZelPoint2d"),
    ("GetItemFromList13", "zel.list.get.ZelPoint2d"),
    ("GetItemFromList14", "zel.list.get.ZelPoint2d"),
    ("GetItemFromList15", "zel.list.get.ZelPoint2d"),  # 50
    ("GetItemFromList16", "zel.list.get.ZelPoint2d"),
    ("GetItemFromList17", "zel.list.get.ZelPoint2d"),
    ("ReceiveNDIVideo2", "zel.ndi.receive"),
    ("MakeList7", "zel.list.make.8.ZelLayer"),
    ("ConvertFrameToImage", "zel.type.videoframe.image"),
    ("ResizeImage", "zel.image.resize"),
    ("ConvertFrameToImage2", "zel.type.videoframe.image"),
    ("ResizeImage2", "zel.image.resize"),
    ("CountItemsInList2", "zel.list.count.ZelNdiSource"),
    ("CountWithinRange3", "zel.math.countWithinRange.ZelInteger"),  # 60
    ("CountItemsInList3", "zel.list.count.ZelNdiSource"),
    ("CountWithinRange", "zel.math.countWithinRange.ZelInteger"),
    ("CountItemsInList4", "zel.list.count.ZelNdiSource"),
    ("CountWithinRange4", "zel.math.countWithinRange.ZelInteger"),
    ("CountItemsInList5", "zel.list.count.ZelNdiSource"),
    ("CountWithinRange5", "zel.math.countWithinRange.ZelInteger"),
    ("CountItemsInList6", "zel.list.count.ZelNdiSource"),
    ("CountWithinRange8", "zel.math.countWithinRange.ZelInteger"),
    ("CountItemsInList7", "zel.list.count.ZelNdiSource"),
    ("CountWithinRange7", "zel.math.countWithinRange.ZelInteger"),  # 70
    ("CountItemsInList8", "zel.list.count.ZelNdiSource"),
    ("CountWithinRange6", "zel.math.countWithinRange.ZelInteger"),
    ("GetItemFromList", "zel.list.get.ZelNdiSource"),
    ("GetItemFromList2", "zel.list.get.ZelNdiSource"),
    ("GetItemFromList3", "zel.list.get.ZelNdiSource"),
    ("GetItemFromList5", "zel.list.get.ZelNdiSource"),
    ("GetItemFromList6", "zel.list.get.ZelNdiSource"),
    ("GetItemFromList7", "zel.list.get.ZelNdiSource"),
    ("GetItemFromList8", "zel.list.get.ZelNdiSource"),
    ("GetItemFromList9", "zel.list.get.ZelNdiSource"),  # 80
    ("SummarizeValue10", "zel.data.summarize.ZelNdiSource"),
    ("MakeList37", "zel.list.make.2.ZelText"),
    ("AppendTexts9", "zel.text.append"),
    ("SendNDIVideo9", "zel.ndi.send"),
    ("SummarizeValue2", "zel.data.summarize.ZelNdiSource"),
    ("MakeList8", "zel.list.make.2.ZelText"),
    ("AppendTexts", "zel.text.append"),
    ("SendNDIVideo", "zel.ndi.send"),
    ("SummarizeValue3", "zel.data.summarize.ZelNdiSource"),
    ("MakeList9", "zel.list.make.2.ZelText"),  # 90
    ("MakeList5", "zel.list.make.1.ZelText"),
    ("MakeList4", "zel.list.make.1.ZelText"),
    ("MakeList39", "zel.list.make.1.ZelText"),
    ("MakeList38", "zel.list.make.2.ZelAudioSamples"),
    ("MakeList35", "zel.list.make.2.ZelAudioSamples"),
    ("MakeList33", "zel.list.make.1.ZelText"),
    ("AppendTexts2", "zel.text.append"),
    ("SendNDIVideo2", "zel.ndi.send"),
    ("SummarizeValue4", "zel.data.summarize.ZelNdiSource"),
    ("MakeList13", "zel.list.make.2.ZelText"),  # 100
    ("AppendTexts3", "zel.text.append"),
    ("SendNDIVideo3", "zel.ndi.send"),
    ("SummarizeValue6", "zel.data.summarize.ZelNdiSource"),
    ("MakeList23", "zel.list.make.2.ZelText"),
    ("AppendTexts5", "zel.text.append"),
    ("SendNDIVideo5", "zel.ndi.send"),
    ("SummarizeValue7", "zel.data.summarize.ZelNdiSource"),
    ("MakeList27", "zel.list.make.2.ZelText"),
    ("AppendTexts6", "zel.text.append"),
    ("SendNDIVideo6", "zel.ndi.send"),  # 110
    ("SummarizeValue8", "zel.data.summarize.ZelNdiSource"),
    ("MakeList28", "zel.list.make.2.ZelText"),
    ("AppendTexts7", "zel.text.append"),
    ("SendNDIVideo7", "zel.ndi.send"),
    ("SummarizeValue9", "zel.data.summarize.ZelNdiSource"),
    ("MakeList32", "zel.list.make.2.ZelText"),
    ("MakeList30", "zel.list.make.1.ZelText"),
    ("MakeList3", "zel.list.make.2.ZelText"),
    ("MakeList29", "zel.list.make.2.ZelAudioSamples"),
    ("MakeList26", "zel.list.make.2.ZelAudioSamples"),  # 120
    ("MakeList25", "zel.list.make.1.ZelText"),
    ("MakeList22", "zel.list.make.2.ZelAudioSamples"),
    ("MakeList2", "zel.list.make.2.ZelAudioSamples"),
    ("MakeList15", "zel.list.make.2.ZelAudioSamples"),
    ("MakeList14", "zel.list.make.1.ZelText"),
    ("MakeList12", "zel.list.make.1.ZelText"),
    ("MakeList10", "zel.list.make.2.ZelAudioSamples"),
    ("MakeList", "zel.list.make.1.ZelText"),
    ("FireOnStart2", "zel.event.fireOnStart"),
    ("AppendTexts8", "zel.text.append"),  # 130
    ("SendNDIVideo8", "zel.ndi.send"),
    ("ManuallyFirableTrigger", "zel.event.spinOffEvent2"),
    ("MakeList6", "zel.list.make.2.ZelNdiSource"),
]

# Initial values that differ from the class's.
NODE_INITIAL_VALUES = {
    "GetItemFromList10:which": "2",
    "GetItemFromList11:which": "3",
    "GetItemFromList12:which": "4",
    "GetItemFromList13:which": "5",
    "GetItemFromList14:which": "6",
    "GetItemFromList15:which": "7",
    "GetItemFromList16:which": "8",
    "GetItemFromList17:which": "9",
    "MakeList3:2": "",
}

# The order in which instances are made, destroyed, started and stopped.
INSTANCE_ORDER = [
    "ResizeImage7", "ListNDISources", "ReceiveNDIVideo7", "ResizeImage2", "CountWithinRange6", "FireOnStart2",
    "ResizeImage3", "CountWithinRange7", "MakeActionButton3", "ReceiveNDIVideo2", "MakeActionButton7",
    "CountWithinRange4", "MakeActionButton4", "ResizeImage9", "SendNDIVideo", "SendNDIVideo9", "ResizeImage6",
    "MakeActionButton2", "SendNDIVideo8", "SendNDIVideo2", "GetWindowDimensions", "ReceiveNDIVideo", "ResizeImage5",
    "ReceiveNDIVideo6", "ReceiveNDIVideo9", "SendNDIVideo6", "ReceiveNDIVideo3", "ReceiveNDIVideo8",
    "CountWithinRange", "ReceiveNDIVideo5", "MakeActionButton", "CountWithinRange8", "RenderLayersToWindow",
    "MakeActionButton6", "MakeActionButton8", "ResizeImage", "SendNDIVideo5", "CountWithinRange5", "ResizeImage8",
    "MakeActionButton5", "SendNDIVideo3", "SendNDIVideo7", "CountWithinRange2", "CountWithinRange3",
]

# The nodes handed their trigger functions at trigger start, in that order.
TRIGGER_START_ORDER = [
    "ListNDISources", "ReceiveNDIVideo7", "FireOnStart2", "ReceiveNDIVideo2", "SendNDIVideo", "SendNDIVideo9",
    "SendNDIVideo8", "SendNDIVideo2", "ReceiveNDIVideo", "ReceiveNDIVideo6", "ReceiveNDIVideo9", "SendNDIVideo6",
    "ReceiveNDIVideo3", "ReceiveNDIVideo8", "ReceiveNDIVideo5", "RenderLayersToWindow", "SendNDIVideo5",
    "SendNDIVideo3", "SendNDIVideo7",
]

# The list makers run once at set-up, in this order.
DATA_ONLY_ORDER = [
    "MakeList37", "MakeList28", "MakeList25", "MakeList23", "MakeList29", "MakeList", "MakeList32", "MakeList14",
    "MakeList22", "MakeList8", "MakeList26", "MakeList12", "MakeList39", "MakeList4", "MakeList30", "MakeList38",
    "MakeList13", "MakeList10", "MakeList33", "MakeList5", "MakeList27", "MakeList15", "MakeList7", "MakeList35",
    "MakeList2", "MakeList3", "MakeList9",
]

# --- channels: each channel's nodes by role, channels 1 to 8.
CHANNELS = {
    "button": ["MakeActionButton", "MakeActionButton2", "MakeActionButton3", "MakeActionButton4",
               "MakeActionButton6", "MakeActionButton7", "MakeActionButton5", "MakeActionButton8"],
    "layerSlot": ["1", "2", "3", "4", "5", "6", "7", "8"],
    "positionPicker": ["GetItemFromList10", "GetItemFromList11", "GetItemFromList12", "GetItemFromList13",
                       "GetItemFromList14", "GetItemFromList15", "GetItemFromList16", "GetItemFromList17"],
    "countNode": ["CountItemsInList3", "CountItemsInList", "CountItemsInList2", "CountItemsInList4",
                  "CountItemsInList5", "CountItemsInList6", "CountItemsInList7", "CountItemsInList8"],
    "counter": ["CountWithinRange", "CountWithinRange2", "CountWithinRange3", "CountWithinRange4",
                "CountWithinRange5", "CountWithinRange8", "CountWithinRange7", "CountWithinRange6"],
    "sourcePicker": ["GetItemFromList", "GetItemFromList2", "GetItemFromList3", "GetItemFromList5",
                     "GetItemFromList6", "GetItemFromList7", "GetItemFromList8", "GetItemFromList9"],
    "labelSummary": ["SummarizeValue", "SummarizeValue11", "SummarizeValue12", "SummarizeValue13",
                     "SummarizeValue14", "SummarizeValue15", "SummarizeValue16", "SummarizeValue17"],
    "nameSummary": ["SummarizeValue2", "SummarizeValue3", "SummarizeValue4", "SummarizeValue6",
                    "SummarizeValue7", "SummarizeValue8", "SummarizeValue9", "SummarizeValue10"],
    "nameList": ["MakeList8", "MakeList9", "MakeList13", "MakeList23", "MakeList27", "MakeList28", "MakeList32",
                 "MakeList37"],
    "nameJoiner": ["AppendTexts", "AppendTexts2", "AppendTexts3", "AppendTexts5", "AppendTexts6", "AppendTexts7",
                   "AppendTexts8", "AppendTexts9"],
    "receiver": ["ReceiveNDIVideo", "ReceiveNDIVideo2", "ReceiveNDIVideo3", "ReceiveNDIVideo5", "ReceiveNDIVideo6",
                 "ReceiveNDIVideo7", "ReceiveNDIVideo8", "ReceiveNDIVideo9"],
    "converter": ["ConvertFrameToImage", "ConvertFrameToImage2", "ConvertFrameToImage3", "ConvertFrameToImage5",
                  "ConvertFrameToImage6", "ConvertFrameToImage7", "ConvertFrameToImage8", "ConvertFrameToImage9"],
    "resizer": ["ResizeImage", "ResizeImage2", "ResizeImage3", "ResizeImage5", "ResizeImage6", "ResizeImage7",
                "ResizeImage8", "ResizeImage9"],
    "sender": ["SendNDIVideo", "SendNDIVideo2", "SendNDIVideo3", "SendNDIVideo5", "SendNDIVideo6", "SendNDIVideo7",
               "SendNDIVideo8", "SendNDIVideo9"],
    "groupList": ["MakeList", "MakeList12", "MakeList14", "MakeList5", "MakeList25", "MakeList30", "MakeList33",
                  "MakeList39"],
    "audioList": ["MakeList2", "MakeList10", "MakeList15", "MakeList22", "MakeList26", "MakeList29", "MakeList35",
                  "MakeList38"],
}
CHANNEL_COUNT = 8

# --- cables: (source port, destination port). "{role}" names the channel's
# node; "{layerSlot}" its input of MakeList7.
CHANNEL_CABLES = [
    ("ListNDISources:sourcesChanged", "{countNode}:list"),
    ("ListNDISources:sourcesChanged", "{sourcePicker}:list"),
    ("{countNode}:itemCount", "{counter}:maximum"),
    ("{button}:pressed", "{counter}:increment"),
    ("{counter}:count", "{sourcePicker}:which"),
    ("{sourcePicker}:item", "{labelSummary}:value"),
    ("{sourcePicker}:item", "{nameSummary}:value"),
    ("{sourcePicker}:item", "{receiver}:source"),
    ("{labelSummary}:summary", "{button}:label"),
    ("{nameSummary}:summary", "{nameList}:1"),
    ("{nameList}:list", "{nameJoiner}:texts"),
    ("{nameJoiner}:compositeText", "{sender}:sourceName"),
    ("{receiver}:receivedVideoFrame", "{converter}:frame"),
    ("{converter}:image", "{resizer}:image"),
    ("{resizer}:resizedImage", "{sender}:sendImage"),
    ("{groupList}:list", "{sender}:sourceGroups"),
    ("{audioList}:list", "{sender}:sendAudio"),
    ("{button}:updatedLayer", "MakeList7:{layerSlot}"),
    ("MakePointsAlongLine:points", "{positionPicker}:list"),
    ("{positionPicker}:item", "{button}:position"),
    ("RenderLayersToWindow:updatedWindow", "{button}:window"),
]
SHARED_CABLES = [
    ("FireOnStart2:started", "ListNDISources:includeLocalSources"),
    ("MakeList4:list", "ListNDISources:includeSourceGroups"),
    ("MakeList3:list", "ListNDISources:includeSourceIPs"),
    ("MakeList7:list", "RenderLayersToWindow:layers"),
    ("RenderLayersToWindow:updatedWindow", "GetWindowDimensions:window"),
    ("GetWindowDimensions:topLeft", "Get2DPointValues:point"),
    ("GetWindowDimensions:bottomRight", "Get2DPointValues2:point"),
    ("Get2DPointValues:y", "ConvertRealTo2DPoint:y"),
    ("Get2DPointValues2:y", "ConvertRealTo2DPoint2:y"),
    ("ConvertRealTo2DPoint:point2d", "MakePointsAlongLine:startPosition"),
    ("ConvertRealTo2DPoint2:point2d", "MakePointsAlongLine:endPosition"),
]
# The graph as first drawn lacked the window cable of channel 2, so that
# button could never be hovered or pressed. It is connected like the others;
# its place in the fan-out of updatedWindow is after the other eight.
ADDED_CABLES = [
    ("RenderLayersToWindow:updatedWindow", "MakeActionButton2:window"),
]
EXPECTED_CABLES = 8 * 21 - 1 + 11 + len(ADDED_CABLES)

# The order in which an output that feeds several inputs fills them (by the
# destination's node; the port is the one its cable reaches).
COPY_ORDERS = {
    "ListNDISources:sourcesChanged": [
        "GetItemFromList2", "CountItemsInList4", "GetItemFromList7", "CountItemsInList2", "CountItemsInList5",
        "CountItemsInList6", "CountItemsInList8", "CountItemsInList", "CountItemsInList3", "GetItemFromList8",
        "GetItemFromList3", "CountItemsInList7", "GetItemFromList9", "GetItemFromList5", "GetItemFromList6",
        "GetItemFromList"],
    "RenderLayersToWindow:updatedWindow": [
        "MakeActionButton7", "MakeActionButton8", "MakeActionButton4", "MakeActionButton6", "GetWindowDimensions",
        "MakeActionButton5", "MakeActionButton", "MakeActionButton3", "MakeActionButton2"],
    "MakePointsAlongLine:points": [
        "GetItemFromList15", "GetItemFromList13", "GetItemFromList11", "GetItemFromList16", "GetItemFromList17",
        "GetItemFromList12", "GetItemFromList14", "GetItemFromList10"],
    "GetItemFromList:item": ["SummarizeValue", "ReceiveNDIVideo", "SummarizeValue2"],
    "GetItemFromList2:item": ["SummarizeValue3", "SummarizeValue11", "ReceiveNDIVideo2"],
    "GetItemFromList3:item": ["ReceiveNDIVideo3", "SummarizeValue12", "SummarizeValue4"],
    "GetItemFromList5:item": ["ReceiveNDIVideo5", "SummarizeValue13", "SummarizeValue6"],
    "GetItemFromList6:item": ["SummarizeValue7", "ReceiveNDIVideo6", "SummarizeValue14"],
    "GetItemFromList7:item": ["SummarizeValue15", "SummarizeValue8", "ReceiveNDIVideo7"],
    "GetItemFromList8:item": ["ReceiveNDIVideo8", "SummarizeValue16", "SummarizeValue9"],
    "GetItemFromList9:item": ["ReceiveNDIVideo9", "SummarizeValue10", "SummarizeValue17"],
}

# Counts of the graph as a whole.
EXPECTED = dict(
    nodes=134, ports=689, triggers=76, statefulNodes=44, eventOnlyPorts=145, initialValues=182,
    nodesWithNodeSteps=113,
    # Inputs (refresh aside) with an initial value and a cable, and with
    # neither; the added cable gives MakeActionButton2:window a cable.
    inputsWithBoth=56, inputsWithNeither=63 - len(ADDED_CABLES),
    eventOnlyCables=9, setUpOnlyCables=18, setUpAndEventCables=9, eventFlowOnlyCables=151 + len(ADDED_CABLES),
)

# --- the triggers' events
#
# Families of triggers, by port name and node class (the eight channels'
# buttons, receivers and senders carry the same family): value throttling,
# the most threads the event may ask for, and the chain count. Throttling:
# "queue" lets every firing in; "drop" drops a firing while the trigger's
# previous event is still at the trigger node; "latest" is "drop" except that
# the newest such firing waits and goes in once that event has left (the
# source list fires only when it changes, so its last value must not be lost).
TRIGGER_FAMILIES = [
    # (node class, port, throttle, maxThreads, chains)
    ("zel.event.spinOffEvent2", "spunOff", "queue", 1, 0),
    ("zel.event.fireOnStart", "started", "queue", 1, 1),
    ("zel.ndi.listSources", "sourcesChanged", "latest", 24, 40),
    ("zel.ui.make.button", "updatedLayer", "queue", 1, 1),
    ("zel.ui.make.button", "pressed", "queue", 3, 4),
    ("zel.ndi.receive", "receivedVideoFrame", "drop", 1, 1),
    ("zel.ndi.receive", "receivedMetadata", "queue", 1, 0),
    ("zel.ndi.receive", "urlChanged", "queue", 1, 0),
    ("zel.layer.render.window2", "updatedWindow", "queue", 16, 19),
    ("zel.ndi.send", "receivedMetadata", "queue", 1, 0),
    ("zel.ndi.send", "tallyProgramChanged", "queue", 1, 0),
    ("zel.ndi.send", "tallyPreviewChanged", "queue", 1, 0),
    ("zel.ndi.send", "connectionsChanged", "queue", 1, 0),
]

# The flows of the triggers that reach nodes besides their own. Chains are
# (nodes in order, upstream chains, scheduled by: None for the trigger worker
# or a chain index); the inline chain is the last root chain, run by the
# trigger worker. A lock set is taken at once before any port is written.
FLOWS = {}

FLOWS["FireOnStart2:started"] = dict(
    lockSet=["ListNDISources", "FireOnStart2"],
    downstream=["ListNDISources:includeLocalSources"],
    chains=[(["ListNDISources"], [], None)])

# The source list refreshes all eight channels. Chain indices by channel.
SOURCES_CHANGED_CHAINS_BY_CHANNEL = {
    # channel (button): count, picker, name, label, receiver chain
    "MakeActionButton": (3, 12, 20, 28, 36),
    "MakeActionButton2": (0, 14, 22, 30, 38),
    "MakeActionButton3": (1, 9, 17, 25, 33),
    "MakeActionButton4": (6, 8, 16, 24, 32),
    "MakeActionButton6": (5, 15, 23, 31, 39),
    "MakeActionButton7": (7, 11, 19, 27, 35),
    "MakeActionButton5": (4, 10, 18, 26, 34),
    "MakeActionButton8": (2, 13, 21, 29, 37),
}
SOURCES_CHANGED_INLINE_CHAIN = 7

# The list reaches every channel, but a channel whose source stays the same
# must not wait for the channels that change (their receivers and senders are
# made anew, which takes a while): the lock set holds only the nodes the list
# is written into, and each chain takes its channel's nodes hand over hand
# (the source picker all seven below it at once). A channel's nodes are held
# by the event only while its own chains run, and an event that waits for one
# channel holds no node of another.
FLOWS["ListNDISources:sourcesChanged"] = dict(
    lockSet=[
        "ListNDISources", "CountItemsInList", "CountItemsInList2", "CountItemsInList3", "CountItemsInList4",
        "CountItemsInList5", "CountItemsInList6", "CountItemsInList7", "CountItemsInList8", "GetItemFromList",
        "GetItemFromList2", "GetItemFromList3", "GetItemFromList5", "GetItemFromList6", "GetItemFromList7",
        "GetItemFromList8", "GetItemFromList9"],
    handOverHand=True,
    downstream=[
        "GetItemFromList2:list", "CountItemsInList4:list", "GetItemFromList7:list", "CountItemsInList2:list",
        "CountItemsInList5:list", "CountItemsInList6:list", "CountItemsInList8:list", "CountItemsInList:list",
        "CountItemsInList3:list", "GetItemFromList8:list", "GetItemFromList3:list", "CountItemsInList7:list",
        "GetItemFromList9:list", "GetItemFromList5:list", "GetItemFromList6:list", "GetItemFromList:list"],
    chainsByChannel=dict(
        table=SOURCES_CHANGED_CHAINS_BY_CHANNEL,
        # each chain kind: its nodes by role, and the kind of chain it waits for
        kinds=[(["countNode", "counter"], None),
               (["sourcePicker"], 0),
               (["nameSummary", "nameList", "nameJoiner", "sender"], 1),
               (["labelSummary", "button"], 1),
               (["receiver"], 1)]),
    inlineChain=SOURCES_CHANGED_INLINE_CHAIN)

# The button layer of channel k goes into MakeList7 and the window.
for k in range(CHANNEL_COUNT):
    button = CHANNELS["button"][k]
    FLOWS[button + ":updatedLayer"] = dict(
        lockSet=["RenderLayersToWindow", button, "MakeList7"],
        downstream=["MakeList7:" + CHANNELS["layerSlot"][k]],
        chains=[(["MakeList7", "RenderLayersToWindow"], [], None)])

# A press of channel k's button: the nodes each press locks.
PRESSED_LOCK_SETS = {
    "MakeActionButton": ["SummarizeValue", "MakeActionButton", "ReceiveNDIVideo", "CountWithinRange",
                         "GetItemFromList", "SummarizeValue2", "MakeList8", "AppendTexts", "SendNDIVideo"],
    "MakeActionButton2": ["CountWithinRange2", "SummarizeValue11", "MakeActionButton2", "ReceiveNDIVideo2",
                          "GetItemFromList2", "SummarizeValue3", "MakeList9", "AppendTexts2", "SendNDIVideo2"],
    "MakeActionButton3": ["SummarizeValue12", "MakeActionButton3", "ReceiveNDIVideo3", "CountWithinRange3",
                          "GetItemFromList3", "SummarizeValue4", "MakeList13", "AppendTexts3", "SendNDIVideo3"],
    "MakeActionButton4": ["SummarizeValue13", "MakeActionButton4", "ReceiveNDIVideo5", "CountWithinRange4",
                          "GetItemFromList5", "SummarizeValue6", "MakeList23", "AppendTexts5", "SendNDIVideo5"],
    "MakeActionButton6": ["SummarizeValue14", "MakeActionButton6", "ReceiveNDIVideo6", "CountWithinRange5",
                          "GetItemFromList6", "SummarizeValue7", "MakeList27", "AppendTexts6", "SendNDIVideo6"],
    "MakeActionButton7": ["SummarizeValue15", "MakeActionButton7", "ReceiveNDIVideo7", "CountWithinRange8",
                          "GetItemFromList7", "SummarizeValue8", "MakeList28", "AppendTexts7", "SendNDIVideo7"],
    "MakeActionButton5": ["SummarizeValue16", "MakeActionButton5", "ReceiveNDIVideo8", "CountWithinRange7",
                          "GetItemFromList8", "SummarizeValue9", "MakeList32", "AppendTexts8", "SendNDIVideo8"],
    "MakeActionButton8": ["SummarizeValue17", "MakeActionButton8", "ReceiveNDIVideo9", "CountWithinRange6",
                          "GetItemFromList9", "SummarizeValue10", "MakeList37", "AppendTexts9", "SendNDIVideo9"],
}
for k in range(CHANNEL_COUNT):
    role = {r: CHANNELS[r][k] for r in CHANNELS}
    FLOWS[role["button"] + ":pressed"] = dict(
        lockSet=PRESSED_LOCK_SETS[role["button"]],
        downstream=[role["counter"] + ":increment"],
        chains=[([role["counter"], role["sourcePicker"]], [], None),
                ([role["nameSummary"], role["nameList"], role["nameJoiner"], role["sender"]], [0], 0),
                ([role["labelSummary"], role["button"]], [0], 0),
                ([role["receiver"]], [0], 0)])
    # Each frame moves into the converter; the chain then takes the resizer
    # and the sender hand over hand, so the lock set holds only two nodes.
    FLOWS[role["receiver"] + ":receivedVideoFrame"] = dict(
        lockSet=[role["receiver"], role["converter"]],
        handOverHand=True,
        downstream=[role["converter"] + ":frame"],
        chains=[([role["converter"], role["resizer"], role["sender"]], [], None)])

FLOWS["RenderLayersToWindow:updatedWindow"] = dict(
    lockSet=[
        "RenderLayersToWindow", "GetWindowDimensions", "Get2DPointValues", "ConvertRealTo2DPoint",
        "Get2DPointValues2", "ConvertRealTo2DPoint2", "MakePointsAlongLine", "GetItemFromList11", "MakeActionButton",
        "MakeActionButton3", "MakeActionButton4", "MakeActionButton6", "MakeActionButton7", "MakeActionButton5",
        "MakeActionButton8", "MakeActionButton2", "GetItemFromList12", "GetItemFromList10", "GetItemFromList13",
        "GetItemFromList14", "GetItemFromList15", "GetItemFromList16", "GetItemFromList17"],
    downstream=[
        "MakeActionButton7:window", "MakeActionButton8:window", "MakeActionButton4:window",
        "MakeActionButton6:window", "GetWindowDimensions:window", "MakeActionButton5:window",
        "MakeActionButton:window", "MakeActionButton3:window", "MakeActionButton2:window"],
    chains=[
        (["GetWindowDimensions"], [], None),
        (["Get2DPointValues", "ConvertRealTo2DPoint"], [0], 0),
        (["Get2DPointValues2", "ConvertRealTo2DPoint2"], [0], 0),
        (["MakePointsAlongLine"], [1, 2], 1),
        (["GetItemFromList16"], [3], 3),
        (["GetItemFromList15"], [3], 3),
        (["GetItemFromList17"], [3], 3),
        (["GetItemFromList11", "MakeActionButton2"], [3], 3),
        (["GetItemFromList12"], [3], 3),
        (["GetItemFromList14"], [3], 3),
        (["GetItemFromList13"], [3], 3),
        (["GetItemFromList10"], [3], 3),
        (["MakeActionButton5"], [4], 4),
        (["MakeActionButton8"], [6], 6),
        (["MakeActionButton6"], [9], 9),
        (["MakeActionButton"], [11], 11),
        (["MakeActionButton4"], [10], 10),
        (["MakeActionButton7"], [5], 5),
        (["MakeActionButton3"], [8], 8),
    ])

# Before it transmits, a node whose outputs reach several nodes locks every
# node downstream of it at once.
FAN_OUT_LOCK_SETS = {
    # A channel's source picker: its item reaches the label, the receiver and
    # the sender's name.
    CHANNELS["sourcePicker"][k]: [CHANNELS[role][k] for role in (
        "labelSummary", "button", "receiver", "nameSummary", "nameList", "nameJoiner", "sender")]
    for k in range(CHANNEL_COUNT)
}
FAN_OUT_LOCK_SETS.update({
    "GetWindowDimensions": [
        "Get2DPointValues", "ConvertRealTo2DPoint", "Get2DPointValues2", "ConvertRealTo2DPoint2",
        "MakePointsAlongLine", "GetItemFromList11", "MakeActionButton", "MakeActionButton3", "MakeActionButton4",
        "MakeActionButton6", "MakeActionButton7", "MakeActionButton5", "MakeActionButton8", "MakeActionButton2",
        "GetItemFromList12", "GetItemFromList10", "GetItemFromList13", "GetItemFromList14", "GetItemFromList15",
        "GetItemFromList16", "GetItemFromList17"],
    "MakePointsAlongLine": [
        "GetItemFromList11", "MakeActionButton", "MakeActionButton3", "MakeActionButton4", "MakeActionButton6",
        "MakeActionButton7", "MakeActionButton5", "MakeActionButton8", "MakeActionButton2", "GetItemFromList12",
        "GetItemFromList10", "GetItemFromList13", "GetItemFromList14", "GetItemFromList15", "GetItemFromList16",
        "GetItemFromList17"],
})
