#!/usr/bin/env python3
# The generator's cross-checks reject a description that contradicts itself:
# each case changes one thing the way a careless edit would and expects the
# check that names it. Run: GeneratorTest.py <composition folder>.
import importlib
import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../composition"))
import graph  # noqa: E402
import generate  # noqa: E402


def check():
    """None when the description passes, else the reason it fails."""
    importlib.reload(generate)
    try:
        m = generate.build_model()
        generate.build_triggers(m)
        generate.check(m)
        return None
    except generate.DescriptionError as e:
        return str(e)


def replace_chain(trigger, index, chain):
    graph.FLOWS[trigger]["chains"][index] = chain


CASES = [
    # (what, change, words the reason must hold)
    ("a node missing from a lock set",
     lambda: graph.FLOWS["MakeActionButton3:pressed"]["lockSet"].remove("SendNDIVideo3"), "not the closure"),
    ("a lock set out of order",
     lambda: graph.FLOWS["FireOnStart2:started"].update(lockSet=["FireOnStart2", "ListNDISources"]), "ascending"),
    ("a fan-out set without one node downstream",
     lambda: graph.FAN_OUT_LOCK_SETS["MakePointsAlongLine"].remove("GetItemFromList17"), "everything downstream"),
    ("a node reaching two nodes without a fan-out set",
     lambda: graph.FAN_OUT_LOCK_SETS.pop("GetItemFromList5"), "no fan-out lock set"),
    ("a chain that runs before what feeds it",
     lambda: replace_chain("RenderLayersToWindow:updatedWindow", 3, (["MakePointsAlongLine"], [1], 1)), "feeds it"),
    ("two nodes of a chain swapped",
     lambda: replace_chain("MakeActionButton:pressed", 1,
                           (["MakeList8", "SummarizeValue2", "AppendTexts", "SendNDIVideo"], [0], 0)), "feeds it"),
    ("a node on two chains",
     lambda: replace_chain("MakeActionButton:pressed", 3, (["ReceiveNDIVideo", "SendNDIVideo"], [0], 0)),
     "two chains"),
    ("a node the flow reaches on no chain",
     lambda: replace_chain("MakeActionButton2:pressed", 3, ([], [0], 0)), "reaches"),
    ("a chain count the entry does not tell",
     lambda: graph.TRIGGER_FAMILIES.__setitem__(4, ("zel.ui.make.button", "pressed", "queue", 3, 5)),
     "entry is told 5"),
    ("a chain scheduled by one it does not wait for",
     lambda: replace_chain("RenderLayersToWindow:updatedWindow", 12, (["MakeActionButton5"], [4], 5)),
     "does not wait for"),
    ("a hand-over-hand lock set that holds the whole chain",
     lambda: graph.FLOWS["ReceiveNDIVideo:receivedVideoFrame"].update(
         lockSet=["ReceiveNDIVideo", "ConvertFrameToImage", "ResizeImage", "SendNDIVideo"]), "hand-over-hand"),
    ("the window cable of channel 2 left out",
     lambda: graph.ADDED_CABLES.clear(), "copy order"),
    ("a cable more",
     lambda: graph.SHARED_CABLES.append(("MakeList6:list", "ListNDISources:sourcesChanged")), "not an input"),
    ("an input with two cables",
     lambda: graph.SHARED_CABLES.append(("Get2DPointValues2:y", "ConvertRealTo2DPoint:y")), "two cables"),
    ("cables that join different types",
     lambda: graph.SHARED_CABLES.append(("Get2DPointValues:x", "MakeActionButton:label")), "different types"),
    ("a downstream table in another order than the copy order",
     lambda: graph.FLOWS["ListNDISources:sourcesChanged"]["downstream"].reverse(), "downstream inputs"),
    ("a copy order naming a node the cables do not reach",
     lambda: graph.COPY_ORDERS["GetItemFromList:item"].__setitem__(0, "SummarizeValue3"), "copy order"),
    ("an instance order missing a stateful node",
     lambda: graph.INSTANCE_ORDER.remove("ResizeImage7"), "instance order"),
    ("a list maker left out of the set-up runs",
     lambda: graph.DATA_ONLY_ORDER.remove("MakeList9"), "set-up runs"),
    ("an argument naming no port",
     lambda: graph.NODE_CLASSES["zel.text.append"]["event"].__setitem__(1, "separators"), "names no port"),
    ("an output passed as an input",
     lambda: graph.NODE_CLASSES["zel.list.count.ZelNdiSource"].update(event=["list", "itemCount"]), "does not fit"),
    ("a port count the description does not expect",
     lambda: graph.NODE_CLASSES["zel.text.append"]["ports"].append(("prefix", 2, "in", "")), "ports"),
]


class CrossChecks(unittest.TestCase):
    def setUp(self):
        importlib.reload(graph)

    def test_the_description_passes(self):
        self.assertIsNone(check())

    def test_each_contradiction_fails_with_its_reason(self):
        for what, change, reason in CASES:
            with self.subTest(what):
                importlib.reload(graph)
                change()
                failure = check()
                self.assertIsNotNone(failure, what)
                self.assertIn(reason, failure, what)


if __name__ == "__main__":
    unittest.main()
