# The documentation and arguments of the role's qor_show task; the work is done by its action
# plugin (action_plugins/qor_show.py), which runs QorSerialCfg --show --json on the host through
# the command module of the host's kind.
from __future__ import annotations

DOCUMENTATION = r"""
module: qor_show
short_description: Read a recorder's serial text overlay configuration
description:
  - Runs C(QorSerialCfg --show --json) on the host, also in check mode, and returns the object.
  - Never reports a change.
options:
  cfg:
    description: The program on the host.
    type: str
    required: true
attributes:
  check_mode:
    support: full
author: QorSerialCfg's developers
"""

EXAMPLES = r"""
- name: Read the configuration
  qor_show:
    cfg: QorSerialCfg
  register: shown
"""

RETURN = r"""
settings:
  description:
    - The object C(QorSerialCfg --show --json) prints (configured, remarks, ports, tablesCount,
      tables).
  returned: success
  type: dict
"""

from ansible.module_utils.basic import AnsibleModule


def main():
    module = AnsibleModule(argument_spec={"cfg": {"type": "str", "required": True}}, supports_check_mode=True)
    module.fail_json(msg="qor_show runs through its action plugin")


if __name__ == "__main__":
    main()
