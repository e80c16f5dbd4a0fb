#!/usr/bin/env python3
# Generates the composition's C++ from its description (graph.py) and
# cross-checks the description first: any mismatch between what the cables
# imply and what the description copies from the flows (lock sets, fan-out
# sets, copy orders, chains, counts) fails the build with the reason.
#
#   generate.py OUTPUT_DIR      writes ZelCompositionGenerated.cpp,
#                               ZelCompositionNodeClasses.h,
#                               ZelCompositionFunctions.h and
#                               ZelCompositionSignatureCheck.cpp
#   generate.py --check         only runs the cross-checks
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import graph as g  # noqa: E402


class DescriptionError(Exception):
    pass


def fail(message):
    raise DescriptionError(message)


def expect(condition, message):
    if not condition:
        fail(message)


# ---------------------------------------------------------------- the model

class Port:
    def __init__(self, node, index, name, type_index, kind, initial):
        self.node = node
        self.index = index
        self.name = name
        self.type = type_index
        self.kind = kind  # "in", "out", "trigger"
        self.initial = initial
        self.identifier = node.identifier + ":" + name
        self.ref = None  # index among all ports
        self.destinations = []  # Port, in copy order
        self.source = None  # Port feeding this input


class Node:
    def __init__(self, index, identifier, class_name):
        self.index = index
        self.identifier = identifier
        self.class_name = class_name
        self.cls = g.NODE_CLASSES[class_name]
        self.ports = []
        self.by_name = {}
        self.step_lock = []  # node indices locked before it transmits

    @property
    def stateful(self):
        return bool(self.cls.get("stateful"))

    def port(self, name):
        if name not in self.by_name:
            fail("node %s has no port '%s'" % (self.identifier, name))
        return self.by_name[name]

    def data_outputs(self):
        return [p for p in self.ports if p.kind == "out"]

    def downstream_nodes(self):
        """Nodes that this node's data outputs write, directly."""
        seen = []
        for p in self.data_outputs():
            for d in p.destinations:
                if d.node not in seen:
                    seen.append(d.node)
        return seen


class Model:
    pass


def build_model():
    m = Model()
    m.nodes = []
    m.by_id = {}
    m.ports = []
    for index, (identifier, class_name) in enumerate(g.NODES):
        expect(class_name in g.NODE_CLASSES, "node %s: unknown class %s" % (identifier, class_name))
        expect(identifier not in m.by_id, "node %s listed twice" % identifier)
        node = Node(index, identifier, class_name)
        specs = [("refresh", g.EVENT, "in", "")] + list(node.cls["ports"])
        for port_index, (name, type_index, kind, initial) in enumerate(specs):
            port = Port(node, port_index, name, type_index, kind, initial)
            node.ports.append(port)
            node.by_name[name] = port
        m.nodes.append(node)
        m.by_id[identifier] = node
    for identifier, initial in g.NODE_INITIAL_VALUES.items():
        port_of(m, identifier).initial = initial
    for node in m.nodes:
        for port in node.ports:
            port.ref = len(m.ports)
            m.ports.append(port)
    m.port_by_id = {p.identifier: p for p in m.ports}
    build_cables(m)
    return m


def node_of(m, identifier):
    if identifier not in m.by_id:
        fail("unknown node '%s'" % identifier)
    return m.by_id[identifier]


def port_of(m, identifier):
    node_id, _, name = identifier.partition(":")
    return node_of(m, node_id).port(name)


def channel_roles(k):
    return {role: nodes[k] for role, nodes in g.CHANNELS.items()}


def build_cables(m):
    cables = []
    for k in range(g.CHANNEL_COUNT):
        roles = channel_roles(k)
        for source, destination in g.CHANNEL_CABLES:
            if roles["button"] == "MakeActionButton2" and destination == "{button}:window":
                continue  # the graph as drawn has none; ADDED_CABLES connects it
            cables.append((source.format(**roles), destination.format(**roles)))
    cables += g.SHARED_CABLES + g.ADDED_CABLES
    m.cables = []
    for source_id, destination_id in cables:
        source = port_of(m, source_id)
        destination = port_of(m, destination_id)
        expect(source.kind in ("out", "trigger"), "cable from %s: not an output" % source_id)
        expect(destination.kind == "in" and destination.index != 0,
               "cable to %s: not an input other than refresh" % destination_id)
        expect(source.type == g.EVENT or source.type == destination.type,
               "cable %s -> %s joins different types" % (source_id, destination_id))
        expect(destination.source is None, "input %s has two cables" % destination_id)
        destination.source = source
        source.destinations.append(destination)
        m.cables.append((source, destination))
    # Outputs that feed several inputs fill them in their copy order.
    for source in m.ports:
        if len(source.destinations) > 1:
            expect(source.identifier in g.COPY_ORDERS, "%s feeds %d inputs and has no copy order"
                   % (source.identifier, len(source.destinations)))
    for source_id, order in g.COPY_ORDERS.items():
        source = port_of(m, source_id)
        by_node = {d.node.identifier: d for d in source.destinations}
        expect(sorted(by_node) == sorted(order) and len(order) == len(source.destinations),
               "copy order of %s names %s, its cables reach %s" % (source_id, sorted(order), sorted(by_node)))
        source.destinations = [by_node[n] for n in order]


# ---------------------------------------------------------------- triggers and flows

class Trigger:
    pass


class Chain:
    def __init__(self, nodes, upstream, scheduled_by):
        self.nodes = nodes
        self.upstream = upstream
        self.scheduled_by = scheduled_by


def closure(nodes):
    """Every node downstream of the given ones through data outputs."""
    reached = []
    pending = list(nodes)
    while pending:
        node = pending.pop(0)
        for d in node.downstream_nodes():
            if d not in reached:
                reached.append(d)
                pending.append(d)
    return reached


def trigger_reach(trigger_port):
    direct = []
    for d in trigger_port.destinations:
        if d.node not in direct:
            direct.append(d.node)
    return direct, direct + [n for n in closure(direct) if n not in direct]


def build_triggers(m):
    families = {(cls, port): (throttle, threads, chains) for cls, port, throttle, threads, chains in g.TRIGGER_FAMILIES}
    m.triggers = []
    for port in m.ports:
        if port.kind != "trigger":
            continue
        t = Trigger()
        t.port = port
        t.node = port.node
        key = (port.node.class_name, port.name)
        expect(key in families, "trigger %s belongs to no trigger family" % port.identifier)
        throttle, t.max_threads, t.family_chains = families[key]
        expect(throttle in ("queue", "drop", "latest"), "trigger %s has an unknown throttle %s" % (port.identifier, throttle))
        t.drop = throttle in ("drop", "latest")
        t.keep_latest = throttle == "latest"
        t.spun_off = port.node.class_name == "zel.event.spinOffEvent2"
        flow = g.FLOWS.get(port.identifier)
        if flow is None:
            expect(not port.destinations, "trigger %s has cables but no flow" % port.identifier)
            t.lock_set, t.chains, t.inline = [], [], None
        else:
            build_flow(m, t, flow)
        m.triggers.append(t)
    # zelSetup registers the manually firable trigger first, then the others
    # by node identifier (byte order) and port index.
    spun = [t for t in m.triggers if t.spun_off]
    rest = sorted((t for t in m.triggers if not t.spun_off),
                  key=lambda t: (t.node.identifier.encode(), t.port.index))
    m.triggers = spun + rest
    for number, t in enumerate(m.triggers):
        t.number = number
    m.triggers_by_identifier = sorted(m.triggers, key=lambda t: t.port.identifier.encode())
    unknown = set(g.FLOWS) - {t.port.identifier for t in m.triggers}
    expect(not unknown, "flows of unknown triggers: %s" % sorted(unknown))


def build_flow(m, t, flow):
    t.lock_set = [node_of(m, n) for n in flow["lockSet"]]
    t.hand_over_hand = bool(flow.get("handOverHand"))
    t.downstream_listed = [port_of(m, p) for p in flow["downstream"]]
    if "chainsByChannel" in flow:
        spec = flow["chainsByChannel"]
        count = sum(len(kinds) for kinds in spec["table"].values())
        chains = [None] * count
        for k in range(g.CHANNEL_COUNT):
            roles = channel_roles(k)
            indices = spec["table"][roles["button"]]
            for kind_number, (role_names, waits_for_kind) in enumerate(spec["kinds"]):
                nodes = [node_of(m, roles[r]) for r in role_names]
                if waits_for_kind is None:
                    upstream, by = [], None
                else:
                    upstream, by = [indices[waits_for_kind]], indices[waits_for_kind]
                index = indices[kind_number]
                expect(chains[index] is None, "%s: chain %d given twice" % (t.port.identifier, index))
                chains[index] = Chain(nodes, upstream, by)
        expect(all(chains), "%s: chain numbers leave gaps" % t.port.identifier)
        t.chains = chains
        t.inline = flow["inlineChain"]
    else:
        t.chains = [Chain([node_of(m, n) for n in nodes], list(up), by) for nodes, up, by in flow["chains"]]
        roots = [i for i, c in enumerate(t.chains) if not c.upstream]
        t.inline = roots[-1] if roots else None


# ---------------------------------------------------------------- cross-checks

def names(nodes):
    return [n.identifier for n in nodes]


def ascending(nodes):
    return sorted(nodes, key=lambda n: n.index)


def check_counts(m):
    e = g.EXPECTED
    stateful = [n for n in m.nodes if n.stateful]
    inputs = [p for p in m.ports if p.kind == "in" and p.index != 0]
    counts = dict(
        nodes=len(m.nodes), ports=len(m.ports), triggers=len(m.triggers), statefulNodes=len(stateful),
        eventOnlyPorts=sum(p.type == g.EVENT for p in m.ports),
        initialValues=sum(p.initial != "" for p in m.ports),
        inputsWithBoth=sum(p.initial != "" and p.source is not None for p in inputs),
        inputsWithNeither=sum(p.initial == "" and p.source is None for p in inputs),
        nodesWithNodeSteps=len(m.chain_nodes),
    )
    kinds = dict(eventOnlyCables=0, setUpOnlyCables=0, setUpAndEventCables=0, eventFlowOnlyCables=0)
    for source, _ in m.cables:
        # Kind (event only or not) and what carries the cable are two counts.
        kinds["eventOnlyCables"] += source.type == g.EVENT
        if is_list_maker(source.node) and source.node in m.chain_nodes:
            kinds["setUpAndEventCables"] += 1
        elif is_list_maker(source.node):
            kinds["setUpOnlyCables"] += 1
        else:
            kinds["eventFlowOnlyCables"] += 1
    counts.update(kinds)
    for key, value in counts.items():
        expect(value == e[key], "the graph has %s %s, the description expects %s" % (value, key, e[key]))
    expect(len(m.cables) == g.EXPECTED_CABLES,
           "the graph has %d cables, the description expects %d" % (len(m.cables), g.EXPECTED_CABLES))
    by_type = [sum(p.type == i for p in m.ports) for i in range(len(g.PORT_TYPES))]
    expect(by_type == g.EXPECTED_PORTS_BY_TYPE,
           "ports by type index %s, the description expects %s" % (by_type, g.EXPECTED_PORTS_BY_TYPE))
    expect([t[0] for t in g.PORT_TYPES] == list(range(27)), "port types are not numbered 0 to 26")
    expect(m.nodes[0].identifier == "ListNDISources" and m.nodes[-1].identifier == "MakeList6",
           "the first node must be ListNDISources and the last MakeList6")


def is_list_maker(node):
    return node.class_name.startswith("zel.list.make.")


def check_orders(m):
    stateful = [n.identifier for n in m.nodes if n.stateful]
    expect(sorted(g.INSTANCE_ORDER) == sorted(stateful) and len(set(g.INSTANCE_ORDER)) == len(stateful),
           "the instance order must name every stateful node once")
    started = [n for n in g.INSTANCE_ORDER if "triggerStart" in node_of(m, n).cls]
    expect(started == g.TRIGGER_START_ORDER, "trigger start order %s differs from the instance order's %s"
           % (g.TRIGGER_START_ORDER, started))
    makers = [n.identifier for n in m.nodes if is_list_maker(n) and n.data_outputs()[0].destinations]
    expect(sorted(makers) == sorted(g.DATA_ONLY_ORDER) and len(set(g.DATA_ONLY_ORDER)) == len(makers),
           "the set-up runs must name every connected list maker once")
    for n in makers:
        expect(len(node_of(m, n).data_outputs()[0].destinations) == 1, "list maker %s feeds several inputs" % n)


def check_classes(m):
    for name, cls in g.NODE_CLASSES.items():
        ports = {p[0]: p for p in cls["ports"]}
        lists = [cls.get(k) for k in ("event", "triggerStart", "triggerUpdate") if cls.get(k) is not None]
        for args in lists:
            expect(("slot" in args) == bool(cls.get("stateful")), "%s: only a stateful class takes its slot" % name)
        for args in lists + ([cls["init"]] if "init" in cls else []):
            for a in args:
                if a == "slot":
                    continue
                out = a.startswith("&")
                trig = a.startswith("!")
                flag = a.endswith("?")
                port = a.lstrip("&!").rstrip("?")
                expect(port in ports, "%s: argument '%s' names no port" % (name, a))
                kind = ports[port][2]
                expect(kind == ("out" if out else "trigger" if trig else "in"),
                       "%s: argument '%s' does not fit a port of kind %s" % (name, a, kind))
                expect(not (flag and trig), "%s: a trigger has no event flag" % name)
        expect(("init" in cls) == bool(cls.get("stateful")), "%s: stateful classes and only they have init" % name)


def check_fan_outs(m):
    for node in m.chain_nodes:
        direct = node.downstream_nodes()
        if len(direct) > 1:
            expect(node.identifier in g.FAN_OUT_LOCK_SETS, "%s reaches %s and has no fan-out lock set"
                   % (node.identifier, names(direct)))
            listed = [node_of(m, n) for n in g.FAN_OUT_LOCK_SETS[node.identifier]]
            expect(listed == ascending(listed), "fan-out lock set of %s is not in ascending node order" % node.identifier)
            expect(listed == ascending(closure([node])), "fan-out lock set of %s is %s; everything downstream is %s"
                   % (node.identifier, names(listed), names(ascending(closure([node])))))
            node.step_lock = listed
        else:
            expect(node.identifier not in g.FAN_OUT_LOCK_SETS,
                   "%s has a fan-out lock set but reaches %d node(s)" % (node.identifier, len(direct)))
            node.step_lock = direct


def chain_order(t):
    """Chains in an order that starts each after its upstream chains."""
    done, order = set(), []
    while len(order) < len(t.chains):
        progressed = False
        for i, c in enumerate(t.chains):
            if i not in done and all(u in done for u in c.upstream):
                done.add(i)
                order.append(i)
                progressed = True
        expect(progressed, "%s: chains wait for each other in a circle" % t.port.identifier)
    return order


def ancestors(t, chain_index):
    found, pending = set(), list(t.chains[chain_index].upstream)
    while pending:
        u = pending.pop()
        if u not in found:
            found.add(u)
            pending += t.chains[u].upstream
    return found


def check_flow(m, t):
    pid = t.port.identifier
    expect(len(t.chains) == t.family_chains, "%s has %d chains, its entry is told %d"
           % (pid, len(t.chains), t.family_chains))
    expect(t.downstream_listed == t.port.destinations, "%s: downstream inputs %s, its cables in copy order are %s"
           % (pid, [p.identifier for p in t.downstream_listed], [p.identifier for p in t.port.destinations]))
    direct, reached = trigger_reach(t.port)
    lock_set = t.lock_set
    expect(lock_set == ascending(lock_set), "%s: lock set not in ascending node order" % pid)
    expect(len(set(lock_set)) == len(lock_set), "%s: lock set names a node twice" % pid)
    if t.hand_over_hand:
        wanted = ascending(set([t.node] + direct))
        expect(lock_set == wanted, "%s: a hand-over-hand lock set holds the trigger node and the nodes it writes, %s"
               % (pid, names(wanted)))
    else:
        wanted = ascending(set([t.node] + reached))
        expect(lock_set == wanted, "%s: lock set %s is not the closure of its flow %s"
               % (pid, names(lock_set), names(wanted)))

    # The chains carry the event to every node it reaches, each node once.
    on_chains = [n for c in t.chains for n in c.nodes]
    expect(len(on_chains) == len(set(on_chains)), "%s: a node lies on two chains" % pid)
    expect(set(on_chains) == set(reached), "%s: chains run %s, the flow reaches %s"
           % (pid, sorted(names(on_chains)), sorted(names(reached))))
    roots = [i for i, c in enumerate(t.chains) if not c.upstream]
    expect(t.inline == roots[-1], "%s: the inline chain must be the last root chain (%d)" % (pid, roots[-1]))
    chain_of = {}
    for i, c in enumerate(t.chains):
        for position, n in enumerate(c.nodes):
            chain_of[n] = (i, position)
        if c.upstream:
            expect(c.scheduled_by in c.upstream, "%s: chain %d is scheduled by %s, which it does not wait for"
                   % (pid, i, c.scheduled_by))
        else:
            expect(c.scheduled_by is None, "%s: root chain %d is scheduled by the trigger worker" % (pid, i))
    # Every node runs after everything that feeds it in this flow.
    for i, c in enumerate(t.chains):
        before = ancestors(t, i)
        for position, n in enumerate(c.nodes):
            for p in n.ports:
                s = p.source
                if s is None or s.kind == "trigger" or s.node not in chain_of:
                    continue
                si, sp = chain_of[s.node]
                expect((si == i and sp < position) or si in before,
                       "%s: %s runs on chain %d before %s, which feeds it, on chain %d" % (pid, n.identifier, i,
                                                                                           s.node.identifier, si))

    # Locks: every node is held when it is written and unlocked exactly once.
    held = set(lock_set) if lock_set else {t.node}
    unlocks = {}
    for d in t.port.destinations:
        expect(d.node in held, "%s: the trigger worker writes %s without holding it" % (pid, d.node.identifier))
    trigger_on_chain = t.node in on_chains
    if not trigger_on_chain:
        unlocks[t.node] = 1
    for i in chain_order(t):
        for n in t.chains[i].nodes:
            expect(n in held, "%s: chain %d runs %s without holding it" % (pid, i, n.identifier))
            held.update(n.step_lock)
            for d in n.downstream_nodes():
                expect(d in held, "%s: %s writes %s without holding it" % (pid, n.identifier, d.identifier))
            unlocks[n] = unlocks.get(n, 0) + 1
    for n in held:
        expect(unlocks.get(n) == 1, "%s: node %s is unlocked %d times" % (pid, n.identifier, unlocks.get(n, 0)))
    t.trigger_on_chain = trigger_on_chain


# What the engine's fixed-size records hold (NodeCall, its telemetry answers).
MAX_PORTS_PER_NODE = 16
MAX_DESTINATIONS = 64


def check(m):
    check_classes(m)
    for n in m.nodes:
        expect(len(n.ports) <= MAX_PORTS_PER_NODE, "%s has more ports than the engine holds" % n.identifier)
    for p in m.ports:
        expect(len(p.destinations) <= MAX_DESTINATIONS, "%s feeds more inputs than the engine holds" % p.identifier)
    m.chain_nodes = []
    for t in m.triggers:
        for c in t.chains:
            for n in c.nodes:
                if n not in m.chain_nodes:
                    m.chain_nodes.append(n)
    for n in m.chain_nodes:
        expect(n.cls.get("event") is not None, "%s runs in the event flow but its class has no event call"
               % n.identifier)
    check_fan_outs(m)
    for t in m.triggers:
        t.trigger_on_chain = False
        if t.chains or t.lock_set:
            check_flow(m, t)
        else:
            expect(t.family_chains == 0, "%s: its entry is told %d chains, it has none" % (t.port.identifier,
                                                                                        t.family_chains))
    for n in m.nodes:
        if n not in m.chain_nodes:
            n.step_lock = []
    check_counts(m)
    check_orders(m)


# ---------------------------------------------------------------- C++ output

def c_name(class_name):
    return class_name.replace(".", "_")


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def type_name(type_index):
    return g.PORT_TYPES[type_index][1]


def function_type(type_index, name):
    arg = "void" if type_index == g.EVENT else type_name(type_index)
    return "void (*%s)(%s)" % (name, arg)


def parameter_name(port_name):
    return "item" + port_name if port_name[0].isdigit() else port_name


def parameter_type(cls, arg):
    """The C type of an argument, without a name."""
    if arg == "slot":
        return "void **"
    ports = {p[0]: p for p in cls["ports"]}
    type_index = ports[arg.lstrip("&!").rstrip("?")][1]
    if arg.startswith("!"):
        return function_type(type_index, "")
    if arg.endswith("?"):
        return "bool *" if arg.startswith("&") else "bool"
    return type_name(type_index) + (" *" if arg.startswith("&") else "")


def parameter(cls, arg):
    if arg == "slot":
        return "void **instance"
    ports = {p[0]: p for p in cls["ports"]}
    name = arg.lstrip("&!").rstrip("?")
    type_index = ports[name][1]
    pname = parameter_name(name)
    if arg.startswith("!"):
        return function_type(type_index, pname)
    if arg.startswith("&"):
        return ("bool *%sEvent" % pname) if arg.endswith("?") else "%s *%s" % (type_name(type_index), pname)
    if arg.endswith("?"):
        return "bool %sEvent" % pname
    return "%s %s" % (type_name(type_index), pname)


def argument(cls, arg):
    if arg == "slot":
        return "call.slot()"
    index = 1 + [p[0] for p in cls["ports"]].index(arg.lstrip("&!").rstrip("?"))
    type_index = cls["ports"][index - 1][1]
    if arg.startswith("!"):
        return "call.trigger<%s>(%d)" % (function_type(type_index, ""), index)
    if arg.startswith("&"):
        return ("call.outputEvent(%d)" % index) if arg.endswith("?") else "call.output<%s>(%d)" % (
            type_name(type_index), index)
    if arg.endswith("?"):
        return "call.event(%d)" % index
    return "call.value<%s>(%d)" % (type_name(type_index), index)


CLASS_FUNCTIONS = [
    # description key, function suffix, returns the instance
    ("init", "__nodeInstanceInit", True),
    ("event", None, False),
    ("triggerStart", "__nodeInstanceTriggerStart", False),
    ("triggerUpdate", "__nodeInstanceTriggerUpdate", False),
    ("triggerStop", "__nodeInstanceTriggerStop", False),
    ("fini", "__nodeInstanceFini", False),
]


def class_functions(name, cls):
    """(key, C function name, argument list, returns instance) of a class."""
    result = []
    for key, suffix, returns in CLASS_FUNCTIONS:
        args = cls.get(key)
        if args is None or args is False:
            continue
        if args is True:
            args = ["slot"]
        if suffix is None:
            suffix = "__nodeInstanceEvent" if cls.get("stateful") else "__nodeEvent"
        result.append((key, c_name(name) + suffix, args, returns))
    return result


HEADER = "// Generated by composition/generate.py from composition/graph.py; do not edit.\n"


def write_node_classes_header(m):
    out = [HEADER,
           "// The node-class functions the composition calls, as its description gives\n"
           "// their arguments. Node-class modules define them.\n",
           "#pragma once\n\n#include \"ZelCompositionValueTypes.h\"\n\nextern \"C\" {\n"]
    for name, cls in g.NODE_CLASSES.items():
        for key, fname, args, returns in class_functions(name, cls):
            params = ", ".join(parameter(cls, a) for a in args) or "void"
            out.append("%s%s(%s);\n" % ("void *" if returns else "void ", fname, params))
    out.append("}\n")
    return "".join(out)


SIGNATURE_TRAITS = """// A class function's type as the composition calls it: a typed instance
// slot (Instance **) is passed as void **, a typed instance as void *.
template <typename T> struct Erased
{
	using type = T;
};
template <typename T> struct Erased<T *>
{
	using type = void *;
};
template <typename F> struct AsCalled;
template <typename R, typename... P> struct AsCalled<R (*)(P...)>
{
	using type = typename Erased<R>::type (*)(P...);
};
template <typename R, typename I, typename... P> struct AsCalled<R (*)(I **, P...)>
{
	using type = typename Erased<R>::type (*)(void **, P...);
};

"""


def write_signature_check(m):
    out = [HEADER,
           "// Checks the node classes' own declarations against the calls the\n"
           "// composition makes (ZelCompositionNodeClasses.h): a class whose header is\n"
           "// on the include path must declare every function with those arguments.\n",
           '#include "ZelCompositionValueTypes.h"\n\n#include <type_traits>\n\n', SIGNATURE_TRAITS]
    for name, cls in g.NODE_CLASSES.items():
        functions = class_functions(name, cls)
        if not functions:
            continue
        header = cls.get("header", name + ".h")
        out.append('#if __has_include("%s")\n#include "%s"\n' % (header, header))
        for key, fname, args, returns in functions:
            signature = "%s (*)(%s)" % ("void *" if returns else "void",
                                        ", ".join(parameter_type(cls, a) for a in args))
            out.append("static_assert(std::is_same_v<AsCalled<decltype(&%s)>::type, %s>,\n"
                       "              \"%s is declared with other arguments than the composition passes\");\n"
                       % (fname, signature, fname))
        out.append("#endif\n")
    return "".join(out)


def entry_signature(t):
    if t.port.type == g.EVENT:
        return "void"
    return "%s value" % type_name(t.port.type)


def entry_name(t):
    return "%s__%s__%s__%s" % (g.COMPOSITION_IDENTIFIER, g.COMPOSITION_NAME, t.node.identifier, t.port.name)


def worker_name(t):
    return "%s__%s__%s" % (g.COMPOSITION_NAME, t.node.identifier, t.port.name)


def chain_worker_name(t, chain):
    return "%s__%s__%s__worker" % (t.node.identifier, t.port.name, chain.nodes[0].identifier)


def write_functions_header(m):
    out = [HEADER,
           "// The composition's functions named after its nodes and triggers: trigger\n"
           "// entries and workers, chain workers, node execute and transmit functions.\n",
           "#pragma once\n\n#include \"ZelCompositionValueTypes.h\"\n\n#include <stdint.h>\n\nextern \"C\" {\n"]
    for t in m.triggers:
        out.append("void %s(%s);\n" % (entry_name(t), entry_signature(t)))
        out.append("void %s(void *triggerWorkerContext);\n" % worker_name(t))
        for i, c in enumerate(t.chains):
            if i != t.inline:
                out.append("void %s(void *chainWorkerContext);\n" % chain_worker_name(t, c))
    out.append("extern const char *%s__moduleDetails;\n" % g.COMPOSITION_NAME)
    for n in m.chain_nodes:
        out.append("bool %s__execute(void *compositionState, uint64_t eventId, uint64_t chainIndex);\n" % n.identifier)
        out.append("void %s__transmit(void *compositionState, bool executed);\n" % n.identifier)
    out.append("}\n")
    return "".join(out)


def module_details(m):
    classes = sorted({n.class_name for n in m.nodes}, key=lambda s: s.encode())
    return ('{"title":"%s","description":"","keywords":[],"dependencies":[%s],"node":{}}'
            % (g.MODULE_TITLE, ",".join('"%s"' % c for c in classes)))


def write_generated(m):
    out = [HEADER,
           "// The graph's tables, the node-class adapters and the functions named after\n"
           "// the graph's nodes and triggers, each a call of the engine.\n",
           '#include "ZelCompositionEngine.h"\n#include "ZelCompositionFunctions.h"\n'
           '#include "ZelCompositionNodeClasses.h"\n\n',
           "using namespace zel::composition;\n\n"]

    # Named functions.
    out.append('extern "C" {\n\n')
    for t in m.triggers:
        arg = "nullptr" if t.port.type == g.EVENT else "&value"
        out.append("void %s(%s)\n{\n\tfireTrigger(%d, %s);\n}\n" % (entry_name(t), entry_signature(t), t.number, arg))
        out.append("void %s(void *context)\n{\n\trunTriggerWorker(%d, context);\n}\n" % (worker_name(t), t.number))
        for i, c in enumerate(t.chains):
            if i != t.inline:
                out.append("void %s(void *context)\n{\n\trunChainWorker(%d, %d, context);\n}\n"
                           % (chain_worker_name(t, c), t.number, i))
    for n in m.chain_nodes:
        out.append("bool %s__execute(void *state, uint64_t, uint64_t)\n{\n\treturn executeNode(state, %d);\n}\n"
                   % (n.identifier, n.index))
        out.append("void %s__transmit(void *state, bool executed)\n{\n\ttransmitNode(state, %d, executed);\n}\n"
                   % (n.identifier, n.index))
    out.append('\n}  // extern "C"\n\nnamespace {\n\n')

    # Port types.
    out.append("const PortType portTypes[] = {\n")
    for index, ctype, counted, interprocess in g.PORT_TYPES:
        if ctype is None:
            out.append("\teventOnlyPortType(),\n")
            continue
        fns = ", ".join("%s_%s" % (ctype, f) for f in ("getSummary", "getString", "makeFromString"))
        inter = "%s_getInterprocessString" % ctype if interprocess else "nullptr"
        if counted:
            out.append('\tcountedPortType<%s, %s, %s_retain, %s_release, %s>("%s"),\n'
                       % (ctype, fns, ctype, ctype, inter, ctype))
        else:
            out.append('\tplainPortType<%s, %s>("%s"),\n' % (ctype, fns, ctype))
    out.append("};\n\n")

    # Adapters.
    adapter_refs = {}
    for name, cls in g.NODE_CLASSES.items():
        refs = {}
        for key, fname, args, returns in class_functions(name, cls):
            call = "%s(%s)" % (fname, ", ".join(argument(cls, a) for a in args))
            fn = "%s__%s" % (c_name(name), key)
            parameter_text = "NodeCall &call" if "call." in call else "NodeCall &"
            if returns:
                out.append("void *%s(%s)\n{\n\treturn %s;\n}\n" % (fn, parameter_text, call))
            else:
                out.append("void %s(%s)\n{\n\t%s;\n}\n" % (fn, parameter_text, call))
            refs[key] = fn
        adapter_refs[name] = refs
    out.append("\n")

    class_index = {name: i for i, name in enumerate(g.NODE_CLASSES)}
    out.append("const NodeClass nodeClasses[] = {\n")
    for name, cls in g.NODE_CLASSES.items():
        refs = adapter_refs[name]
        fields = ", ".join(refs.get(k, "nullptr") for k in ("event", "init", "triggerStart", "triggerUpdate",
                                                             "triggerStop", "fini"))
        rule = "OutputEventRule::windowDimensions" if cls.get("outputEvents") == "windowDimensions" \
            else "OutputEventRule::inputs"
        out.append('\t{"%s", %s, %s, %s},\n' % (name, "true" if cls.get("stateful") else "false", fields, rule))
    out.append("};\n\n")

    # Node index lists: step locks, lock sets, chain nodes.
    node_indices = []

    def node_list(nodes):
        first = len(node_indices)
        node_indices.extend(n.index for n in nodes)
        return "{%d, %d}" % (first, len(nodes))

    chain_indices = []

    def chain_list(indices):
        first = len(chain_indices)
        chain_indices.extend(indices)
        return "{%d, %d}" % (first, len(indices))

    # Ports and destinations.
    destinations = []
    port_rows = []
    first_destination = {}
    for p in m.ports:
        first = len(destinations)
        first_destination[p] = first
        destinations.extend(p.destinations)
        queue = c_string("org.zel.composition." + p.identifier) if p.kind == "trigger" else '""'
        kind = {"in": "PortKind::input", "out": "PortKind::output", "trigger": "PortKind::trigger"}[p.kind]
        port_rows.append('\t{"%s", "%s", %d, %s, %s, %s, {%d, %d}},\n'
                         % (p.identifier, p.name, p.type, kind, c_string(p.initial), queue, first,
                            len(p.destinations)))
    out.append("const Port ports[] = {\n%s};\n\n" % "".join(port_rows))
    out.append("const Destination destinations[] = {\n%s};\n\n"
               % "".join("\t{%d, %d, %d},\n" % (d.node.index, d.index, d.ref) for d in destinations))

    node_rows = []
    for n in m.nodes:
        step = node_list(ascending(n.step_lock))
        runs = n in m.chain_nodes
        execute = "%s__execute" % n.identifier if runs else "nullptr"
        transmit = "%s__transmit" % n.identifier if runs else "nullptr"
        feeds = -1  # a connected list maker: where its one destination is in the destinations table
        if is_list_maker(n) and n.data_outputs()[0].destinations:
            feeds = first_destination[n.data_outputs()[0]]
        node_rows.append('\t{"%s", %d, %d, %d, %s, %s, %s, %d},\n'
                         % (n.identifier, class_index[n.class_name], n.ports[0].ref, len(n.ports), step, execute,
                            transmit, feeds))

    chain_rows = []
    trigger_rows = []
    for t in m.triggers:
        first_chain = len(chain_rows)
        for i, c in enumerate(t.chains):
            worker = "nullptr" if i == t.inline else chain_worker_name(t, c)
            by = -1 if c.scheduled_by is None else c.scheduled_by
            chain_rows.append("\t{%s, %s, %d, %s},\n" % (node_list(c.nodes), chain_list(c.upstream), by, worker))
        lock = node_list(t.lock_set)
        inline = -1 if t.inline is None else t.inline
        entry = "reinterpret_cast<void *>(&%s)" % entry_name(t)
        trigger_rows.append('\t{"%s", %d, %d, %d, %d, %s, %s, %s, %d, %s, %s, {%d, %d}, %d, %s, %s},\n'
                            % (t.port.identifier, t.node.index, t.port.index, t.port.ref, t.port.type,
                               "true" if t.drop else "false", "true" if t.keep_latest else "false",
                               "true" if t.spun_off else "false", t.max_threads,
                               lock, "true" if t.trigger_on_chain else "false", first_chain, len(t.chains), inline,
                               entry, worker_name(t)))

    out.append("const Node nodes[] = {\n%s};\n\n" % "".join(node_rows))
    out.append("const Chain chains[] = {\n%s};\n\n" % "".join(chain_rows))
    out.append("const Trigger triggers[] = {\n%s};\n\n" % "".join(trigger_rows))

    def u64_array(name, values):
        body = ",".join(str(v) for v in values) or "0"
        return "const uint64_t %s[] = {%s};\n" % (name, body)

    out.append(u64_array("nodeIndices", node_indices))
    out.append(u64_array("chainIndices", chain_indices))
    out.append(u64_array("triggersByIdentifier", [t.number for t in m.triggers_by_identifier]))
    out.append(u64_array("instanceOrder", [node_of(m, n).index for n in g.INSTANCE_ORDER]))
    out.append(u64_array("dataOnlyOrder", [node_of(m, n).index for n in g.DATA_ONLY_ORDER]))
    out.append("\n}  // namespace\n\n")
    out.append("const Graph zel::composition::graph = {\n")
    out.append('\t"%s",\n\t%s,\n' % (g.COMPOSITION_IDENTIFIER, c_string(module_details(m))))
    out.append("\tportTypes, %d,\n\tnodeClasses, %d,\n\tnodes, %d,\n\tports, %d,\n\tdestinations,\n"
               "\tchains,\n\ttriggers, %d,\n\tnodeIndices,\n\tchainIndices,\n\ttriggersByIdentifier,\n"
               "\tinstanceOrder, %d,\n\tdataOnlyOrder, %d,\n};\n"
               % (len(g.PORT_TYPES), len(g.NODE_CLASSES), len(m.nodes), len(m.ports), len(m.triggers),
                  len(g.INSTANCE_ORDER), len(g.DATA_ONLY_ORDER)))
    out.append("\n// The host callbacks and exported entry points named after the composition.\n")
    out.append(HOST_FUNCTIONS.replace("@NAME@", g.COMPOSITION_NAME).replace("@IDENTIFIER@", g.COMPOSITION_IDENTIFIER))
    return "".join(out)


HOST_FUNCTIONS = """extern "C" {

const char *zelTopLevelCompositionIdentifier = "@IDENTIFIER@";
const char *@NAME@__moduleDetails = zel::composition::graph.moduleDetails;

void @NAME@__compositionAddNodeMetadata(void *state)
{
	addNodeMetadata(state);
}

void *@NAME@__compositionCreateContextForNode(uint64_t nodeIndex)
{
	return createContextForNode(nodeIndex);
}

void @NAME@__compositionSetPortValue(void *state, const char *portIdentifier, const char *valueText, int threadSafe,
                                     int propagate, int sendTelemetry, int releaseOld, int storeNew)
{
	setPortValue(state, portIdentifier, valueText, threadSafe, propagate, sendTelemetry, releaseOld, storeNew);
}

char *@NAME@__compositionGetPortValue(void *state, const char *portIdentifier, int form, int threadSafe)
{
	return getPortValue(state, portIdentifier, form, threadSafe);
}

void @NAME@__compositionFireTriggerPortEvent(void *state, const char *portIdentifier)
{
	fireTriggerPortEvent(state, portIdentifier);
}

void @NAME@__compositionReleasePortData(void *portData, uint64_t typeIndex)
{
	releasePortData(portData, typeIndex);
}

void @NAME@__compositionPerformDataOnlyTransmissions(void *state)
{
	performDataOnlyTransmissions(state);
}

void @NAME@__compositionSetPublishedInputPortValue(void *, const char *, const char *, int) {}

void *@NAME@__nodeInstanceInit(void *state)
{
	nodeInstanceInit(state);
	return nullptr;
}

void @NAME@__nodeInstanceFini(void *state)
{
	nodeInstanceFini(state);
}

void @NAME@__nodeInstanceTriggerStart(void *state)
{
	nodeInstanceTriggerStart(state);
}

void @NAME@__nodeInstanceTriggerStop(void *state)
{
	nodeInstanceTriggerStop(state);
}

}  // extern "C"

const HostCallbacks zel::composition::hostCallbacks = {
	@NAME@__compositionCreateContextForNode,
	@NAME@__compositionSetPortValue,
	@NAME@__compositionGetPortValue,
	@NAME@__compositionFireTriggerPortEvent,
	@NAME@__compositionReleasePortData,
	@NAME@__compositionAddNodeMetadata,
	@NAME@__compositionPerformDataOnlyTransmissions,
	@NAME@__nodeInstanceInit,
	@NAME@__nodeInstanceFini,
	@NAME@__nodeInstanceTriggerStart,
	@NAME@__nodeInstanceTriggerStop,
	@NAME@__compositionSetPublishedInputPortValue,
};
"""


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main(argv):
    try:
        m = build_model()
        build_triggers(m)
        check(m)
    except DescriptionError as e:
        sys.stderr.write("composition/graph.py: %s\n" % e)
        return 1
    if len(argv) == 2 and argv[1] == "--check":
        return 0
    if len(argv) != 2:
        sys.stderr.write("usage: generate.py OUTPUT_DIR | --check\n")
        return 2
    os.makedirs(argv[1], exist_ok=True)
    write_if_changed(os.path.join(argv[1], "ZelCompositionNodeClasses.h"), write_node_classes_header(m))
    write_if_changed(os.path.join(argv[1], "ZelCompositionFunctions.h"), write_functions_header(m))
    write_if_changed(os.path.join(argv[1], "ZelCompositionGenerated.cpp"), write_generated(m))
    write_if_changed(os.path.join(argv[1], "ZelCompositionSignatureCheck.cpp"), write_signature_check(m))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
