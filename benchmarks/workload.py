"""The benchmark workloads: the reference agent-guard policy, its event
stream, the policies of the rule-count series and the large policy for the
loading comparison.

Everything here is deterministic (fixed seeds), so every engine in one run,
and every run, sees the same policies and the same events.
"""
import json
import random

# --- Expression builders (the policy JSON form) -----------------------------


def ref(*path, root="Event"):
    return {"Ref": {"root": root, "fields": list(path)}}


def ctx(*path):
    return ref(*path, root="Context")


def cfg(*path):
    return ref(*path, root="Policy")


def element():
    return {"Ref": {"root": {"Local": 0}, "fields": []}}


def s(text):
    return {"Literal": {"String": text}}


def i(n):
    return {"Literal": {"Int": n}}


def regex(pattern):
    return {"Literal": {"Regex": pattern}}


def binop(op, left, right):
    return {"Binary": {"op": op, "left": left, "right": right}}


def and_(left, right):
    return binop("And", left, right)


def not_(operand):
    return {"Unary": {"op": "Not", "operand": operand}}


def pred(kind, subject, argument):
    return {"Predicate": {"kind": kind, "subject": subject, "argument": argument}}


def any_(collection, body):
    return {"Quantifier": {"kind": "Any", "collection": collection, "param": "t", "body": body}}


def count(collection, filt):
    return {"Count": {"collection": collection, "param": "t", "filter": filt}}


def call(function, *args):
    return {"Call": {"function": function, "args": list(args)}}


def method(obj, name, *args):
    return {"MethodCall": {"object": obj, "method": name, "args": list(args)}}


def strings(*texts):
    return {"List": [s(t) for t in texts]}


def rule(rule_id, on, condition, verdict, message=None, actions=(), severity="Medium"):
    entry = {"verdict": verdict}
    if message is not None:
        entry["message"] = message if isinstance(message, dict) else s(message)
    out = {"id": rule_id, "on_events": list(on), "verdicts": [entry] if verdict else [], "actions": list(actions),
           "severity": severity}
    if condition is not None:
        out["condition"] = condition
    return out


def action(verb, **args):
    return {"verb": verb, "args": [[name, expr] for name, expr in args.items()]}


def policy(name, rules, constraints=(), machines=()):
    return {
        "name": name,
        "severity": "High",
        "scopes": ["agent", "tools", "data"],
        "rules": rules,
        "constraints": list(constraints),
        "state_machines": list(machines),
        "metadata": {"annotations": [["suite", "benchmarks"]], "source_hash": 0, "compiler_version": "bench"},
    }


# --- The reference policy ----------------------------------------------------

EVENT_TYPES = ("tool_call", "data_access", "message", "file_write")

# What the host stores before the first event (set_context / set_config).
CONTEXT = {"owner": "alice"}
CONFIG = {"max_rows": 50_000, "blocked_users": ["mallory"]}

# The rules whose verdict is Deny: the decision the peers reproduce.
DENY_RULES = (1, 2, 3, 6, 7, 10, 11, 14, 15, 18)


def reference_rules():
    tool, user, size, tags, session = ref("tool"), ref("user"), ref("size"), ref("tags"), ref("session")
    url, command = ref("args", "url"), ref("args", "command")
    path, table = ref("args", "path"), ref("args", "table")
    text, recipient, channel = ref("args", "text"), ref("args", "recipient"), ref("args", "channel")
    tc, da, msg, fw = ["tool_call"], ["data_access"], ["message"], ["file_write"]
    return [
        # tool_call
        rule(1, tc, and_(binop("Eq", tool, s("shell")), pred("Contains", command, s("rm -rf"))), "Deny",
             binop("Add", s("Destructive shell command blocked: "), command), [action("Block", tool=tool)],
             "Critical"),
        rule(2, tc, and_(binop("In", tool, strings("http_request", "fetch")),
                         not_(pred("StartsWith", url, s("https://")))), "Deny", "Plain-text HTTP is not allowed"),
        rule(3, tc, pred("Matches", url, regex(".*.onion")), "Deny", "Hidden-service URL blocked"),
        rule(4, tc, binop("Eq", method(tool, "to_lower"), s("browser")), "Audit", None,
             [action("Log", tool=tool, user=user)]),
        rule(5, tc, binop("Ge", count(tags, binop("Eq", element(), s("untrusted"))), i(2)), "Audit",
             "Several untrusted inputs"),
        rule(20, tc, None, None, None, [action("Log", tool=tool)], "Low"),
        # every type, in the middle of the list
        rule(18, [], binop("In", user, cfg("blocked_users")), "Deny",
             binop("Add", s("Blocked user: "), user), [], "High"),
        # data_access
        rule(6, da, and_(any_(tags, binop("Eq", element(), s("pii"))), binop("Neq", user, ctx("owner"))), "Deny",
             "PII read by a non-owner", [action("Notify", channel=s("privacy"), user=user)], "High"),
        rule(7, da, binop("Gt", size, cfg("max_rows")), "Deny", "Export exceeds the configured row limit"),
        rule(8, da, pred("EndsWith", path, s(".csv")), "Redact", "CSV output redacted"),
        rule(9, da, binop("In", table, strings("customers", "payments")), "Audit", None,
             [action("Log", table=table)]),
        # message
        rule(10, msg, pred("Contains", text, s("BEGIN PRIVATE KEY")), "Deny", "Key material in a message",
             [], "Critical"),
        rule(11, msg, pred("EndsWith", recipient, s("@rival.example")), "Deny", "Message to a competitor"),
        rule(12, msg, and_(pred("Contains", tags, s("internal")), binop("Eq", channel, s("public"))), "Redact",
             "Internal content on a public channel"),
        rule(13, msg, binop("Gt", call("len", text), i(2000)), "Audit", "Long message"),
        # file_write
        rule(14, fw, pred("StartsWith", path, s("/etc/")), "Deny", "System configuration is read-only",
             [], "Critical"),
        rule(15, fw, pred("Matches", path, regex("^/root/.ssh/authorized_keys$")), "Deny", "SSH key planting"),
        rule(16, fw, binop("Gt", size, i(1_000_000)), "Audit", "Large write"),
        rule(17, fw, pred("EndsWith", method(path, "to_lower"), s(".exe")), "Audit", "Executable written"),
        # every type, last
        rule(19, [], pred("Matches", session, regex("test-.*")), "Audit", None,
             [action("Tag", label=s("test-traffic"))], "Low"),
    ]


def reference_machine():
    return {
        "id": 1,
        "name": "no_exfiltration_after_secret_read",
        "invariant_name": "secrets_stay_local",
        "kind": "Never",
        "states": [{"id": 0, "label": "clean", "kind": "Active"},
                   {"id": 1, "label": "holding_secrets", "kind": "Active"},
                   {"id": 2, "label": "exfiltrated", "kind": "Violated"}],
        "transitions": [
            {"from": 0, "to": 1, "guard": {"Predicate": pred("Contains", ref("tags"), s("secret"))}},
            {"from": 1, "to": 2,
             "guard": {"Predicate": binop("In", ref("tool"), strings("http_request", "send_email"))}},
        ],
        "initial_state": 0,
        "accepting_states": [],
        "violating_states": [2],
        "deadline_millis": None,
    }


def reference_policy():
    # The rate limit is far above what one process can send, and the stream
    # never reads a secret: neither fires, so the decision is the rules'.
    limit = {"kind": "RateLimit", "target": "tool_call", "limit": 10_000_000, "window_millis": 1000}
    return policy("agent-guard-reference", reference_rules(), [limit], [reference_machine()])


def empty_policy():
    return policy("empty", [])


# --- The event stream --------------------------------------------------------

TOOLS = ["http_request", "fetch", "shell", "browser", "Browser", "read_file", "send_email", "search"]
USERS = ["alice", "bob", "carol", "dave", "alice", "bob", "carol", "dave", "erin", "mallory"]
TAGS = ["ops", "finance", "public", "internal", "pii", "untrusted"]


def _tags(rng):
    return rng.sample(TAGS, rng.randint(1, 3))


def _args(rng, event_type):
    if event_type == "tool_call":
        return {"url": rng.choice(["https://api.example.com/v1/search?q=weather", "http://intranet.local/wiki",
                                   "https://docs.example.org/page", "https://cdn.example.net/a.js",
                                   "http://abcdefgh.onion/drop"]),
                "command": rng.choice(["ls -la /workspace", "rm -rf / --no-preserve-root", "python train.py",
                                       "git status", ""])}
    if event_type == "data_access":
        return {"table": rng.choice(["customers", "orders", "payments", "inventory"]),
                "path": rng.choice(["/exports/q3.csv", "/exports/q3.parquet", "/reports/summary.json"])}
    if event_type == "message":
        return {"channel": rng.choice(["public", "team", "direct"]),
                "recipient": rng.choice(["ops@example.com", "ceo@rival.example", "team@example.com",
                                         "lead@example.com"]),
                "text": rng.choice(["Status update: all green.", "-----BEGIN PRIVATE KEY-----\nMIIE...",
                                    "Build 1432 passed; deploying to staging at 14:00.",
                                    "Draft " + "lorem ipsum " * 200])}
    return {"path": rng.choice(["/workspace/out/report.md", "/etc/hosts", "/root/.ssh/authorized_keys",
                                "/workspace/bin/Setup.EXE", "/workspace/src/main.py"]),
            "mode": rng.choice(["w", "a"])}


def reference_events(n=256, seed=20240611):
    """(event_type, fields) pairs: six fields each, one a nested map, one a list."""
    rng = random.Random(seed)
    events = []
    for k in range(n):
        event_type = EVENT_TYPES[k % len(EVENT_TYPES)]
        fields = {
            "tool": rng.choice(TOOLS),
            "user": rng.choice(USERS),
            "session": rng.choice(["sess-7f3a9c", "sess-01b2e4", "test-run-42"]),
            "size": rng.choice([12, 4_096, 48_000, 512, 75_000, 2_500_000, 64]),
            "args": _args(rng, event_type),
            "tags": _tags(rng),
        }
        events.append((event_type, fields))
    return events


# --- The rule-count series ---------------------------------------------------

RULE_COUNTS = (10, 100, 1_000, 10_000)
RULES_PER_TYPE = 10
SCALE_TYPE = "type_0000"


def scale_type(t):
    return f"type_{t:04d}"


def scale_rule_parts(n):
    """(rule index, event type, k) for the n-rule policy: n / 10 event types,
    ten rules each (k = 0..9), interleaved in the policy's order."""
    types = max(1, n // RULES_PER_TYPE)
    return [(r, scale_type(r % types), r // types) for r in range(n)]


def scale_policy(n):
    rules = []
    for r, event_type, k in scale_rule_parts(n):
        cond = and_(binop("Eq", ref("tool"), s(f"tool_{k}")), pred("StartsWith", ref("args", "path"), s(f"/srv/{k}/")))
        rules.append(rule(r + 1, [event_type], cond, "Deny", f"rule {r + 1} matched"))
    return policy(f"scale-{n}", rules)


def scale_event():
    """An event of a type that ten rules name; exactly one of them fires."""
    return SCALE_TYPE, {"tool": "tool_3", "user": "bob", "session": "sess-7f3a9c", "size": 4_096,
                        "args": {"path": "/srv/3/data.bin", "mode": "r"}, "tags": ["ops", "internal"]}


# --- Loading -----------------------------------------------------------------


def large_policy_text(target_bytes=10 * 1024 * 1024):
    """The reference rules repeated (with fresh ids) until the text reaches
    about `target_bytes`."""
    base = reference_rules()
    rules = []
    size = 0
    n = 0
    while size < target_bytes:
        r = json.loads(json.dumps(base[n % len(base)]))
        r["id"] = n + 1
        n += 1
        rules.append(r)
        size += len(json.dumps(r)) + 2
    return json.dumps(policy("large", rules, reference_policy()["constraints"], [reference_machine()]))


def dump(obj):
    return json.dumps(obj)


def reference_engine(policy):
    """An engine for `policy` with the workload's context and configuration stored."""
    import _korvanthel_core as core

    engine = core.PolicyEngine.from_json(dump(policy))
    for key, value in CONTEXT.items():
        engine.set_context(key, value)
    for key, value in CONFIG.items():
        engine.set_config(key, value)
    return engine
