# The documentation and arguments of the role's qor_import task; the work is done by its action
# plugin (action_plugins/qor_import.py), which puts the file on the host and runs
# QorSerialCfg --import there through the command module of the host's kind.
from __future__ import annotations

DOCUMENTATION = r"""
module: qor_import
short_description: Put a .reg file of the serial text overlay settings into a recorder's settings
description:
  - Copies C(src) from the controller into the task's temporary folder on the host, runs
    C(QorSerialCfg --import) on it there (with C(--dry-run) in check mode or when asked), and
    removes the folder again, whatever the outcome.
  - The task is changed unless the program says that nothing changes; with --diff the changes are
    shown as the program lists them, a line per table, port or value.
  - Each remark of the checks before save becomes a warning naming the host when the import goes
    ahead (forced, dry or unchanged); a refusal's msg holds the remarks.
options:
  cfg:
    description: The program on the host.
    type: str
    required: true
  src:
    description:
      - The .reg file on the controller (UTF-16LE as regedit and C(QorSerialCfg --export) write it,
        or UTF-8).
      - A relative path is taken from the folder ansible-playbook runs in. The name is taken as
        it is - no C($VAR) or C(~) in it is expanded.
    type: str
    required: true
  force:
    description: Import even when the checks before save find something.
    type: bool
    default: false
  exact:
    description:
      - Make the settings key exactly what C(src) holds (C(--exact)) - values it lacks are deleted.
      - False merges C(src) in, as C(reg import) does.
    type: bool
    default: false
  dry_run:
    description: Say what would change and write nothing (always so in check mode).
    type: bool
    default: false
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
author: QorSerialCfg's developers
"""

EXAMPLES = r"""
- name: Import the reference settings
  qor_import:
    cfg: QorSerialCfg
    src: reference.reg
"""

RETURN = r"""
stdout_lines:
  description: What the program printed, a line per change, then its remarks.
  returned: always
  type: list
  elements: str
remarks:
  description: What the checks before save found, a line each.
  returned: always
  type: list
  elements: str
"""

from ansible.module_utils.basic import AnsibleModule


def main():
    module = AnsibleModule(
        argument_spec={
            "cfg": {"type": "str", "required": True},
            "src": {"type": "str", "required": True},
            "force": {"type": "bool", "default": False},
            "exact": {"type": "bool", "default": False},
            "dry_run": {"type": "bool", "default": False},
        },
        supports_check_mode=True,
    )
    module.fail_json(msg="qor_import runs through its action plugin")


if __name__ == "__main__":
    main()
