from pq.address import address_from_pubkey, is_valid_address

__all__ = ["address_from_pubkey", "is_valid_address"]
