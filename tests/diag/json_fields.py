# Prints fields of a JSON file, one line each, for the crash tests: each argument is a dotted path
# (array elements by number); the value is printed as compact JSON, "<missing>" when absent.
# The first line is "valid" when the whole file parses.
import json
import sys

try:
    with open(sys.argv[1], "rb") as f:
        doc = json.loads(f.read().decode("utf-8"))
    print("valid")
except Exception as e:  # noqa: BLE001 - any failure to parse is the answer
    print("invalid: " + str(e).replace("\n", " "))
    sys.exit(0)

for path in sys.argv[2:]:
    node = doc
    for part in path.split(".") if path else []:
        if isinstance(node, list) and part.isdigit() and int(part) < len(node):
            node = node[int(part)]
        elif isinstance(node, dict) and part in node:
            node = node[part]
        else:
            node = "<missing>"
            break
    print(node if node == "<missing>" else json.dumps(node, separators=(",", ":")))
