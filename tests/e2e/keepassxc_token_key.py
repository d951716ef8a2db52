#!/usr/bin/python3
"""Stores the program's token key (read from standard input) in the first collection of the
Secret Service on the session bus: KeePassXC's open database. KeePassXC offers no "default"
alias to store into, so the collection is named by its path."""
import sys

import gi

gi.require_version("Secret", "1")
from gi.repository import Secret  # noqa: E402

key = sys.stdin.read().strip()
service = Secret.Service.get_sync(Secret.ServiceFlags.OPEN_SESSION | Secret.ServiceFlags.LOAD_COLLECTIONS, None)
collection = service.get_collections()[0]
schema = Secret.Schema.new("io.tembrel.app.TokenKey", Secret.SchemaFlags.NONE, {"purpose": Secret.SchemaAttributeType.STRING})
value = Secret.Value.new(key, len(key), "text/plain")
Secret.Item.create_sync(collection, schema, {"purpose": "token-key"}, "Tembrel token protection key", value,
                        Secret.ItemCreateFlags.REPLACE, None)
print(collection.get_object_path())
